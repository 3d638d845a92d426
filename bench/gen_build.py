#!/usr/bin/env python3
"""Writes a Kivo program of FUNCS functions (2000 unless given) and the same
program in C, for comparing whole builds: integer loops, branches, a struct
and a call into the previous function in each, about 53 lines a function.
Both programs print the same checksum line, which tells that they are twins.

    gen_build.py FUNCS out.kv out.c
"""
import sys

KV_HEAD = """// A generated program for timing whole builds; its C twin prints the same.
struct Pair {
    a: i64;
    b: i64;
}

"""

KV_FN = """fn g{i}(n: i64, seed: i64) -> i64 {{
    var total: i64 = seed % 1000;
    var k: i64 = 0;
    while (k < n) {{
        let x: i64 = (k * {m} + total) % 9973;
        if (x % 3 == 0) {{
            total = total + x;
        }} else if (x % 3 == 1) {{
            total = total + x / 2;
        }} else {{
            total = total + (x << 1) % 101;
        }}
        var j: i64 = 0;
        while (j < 4) {{
            total = (total + j * k) % 100003;
            j += 1;
        }}
        k += 1;
    }}
    var p: Pair = Pair {{ a: total, b: n }};
    p.a = p.a + p.b * 2;
    p.b = p.a % 17 + {m};
    if (p.a > p.b) {{
        total = p.a - p.b;
    }} else {{
        total = p.b - p.a;
    }}
    var q: i64 = 0;
    var r: i64 = 1;
    while (q < 6) {{
        r = (r * 3 + q) % 65521;
        if (r % 2 == 0) {{
            total = total + r % 7;
        }}
        q += 1;
    }}
    var s: i64 = total % 11;
    if (s > 5) {{
        s = s - 5;
    }}
    total = (total + s * {m}) % 1000003;
    var t: i64 = 0;
    while (t < 3) {{
        total = (total * 7 + t) % 1000003;
        t += 1;
    }}
    return (total + {prev}) % 1000003;
}}

"""

C_HEAD = """/* A generated program for timing whole builds; its Kivo twin prints the same. */
#include <stdio.h>

struct Pair {
    long a;
    long b;
};

"""

C_FN = """static long g{i}(long n, long seed) {{
    long total = seed % 1000;
    long k = 0;
    while (k < n) {{
        long x = (k * {m} + total) % 9973;
        if (x % 3 == 0) {{
            total = total + x;
        }} else if (x % 3 == 1) {{
            total = total + x / 2;
        }} else {{
            total = total + (x << 1) % 101;
        }}
        long j = 0;
        while (j < 4) {{
            total = (total + j * k) % 100003;
            j += 1;
        }}
        k += 1;
    }}
    struct Pair p = {{ total, n }};
    p.a = p.a + p.b * 2;
    p.b = p.a % 17 + {m};
    if (p.a > p.b) {{
        total = p.a - p.b;
    }} else {{
        total = p.b - p.a;
    }}
    long q = 0;
    long r = 1;
    while (q < 6) {{
        r = (r * 3 + q) % 65521;
        if (r % 2 == 0) {{
            total = total + r % 7;
        }}
        q += 1;
    }}
    long s = total % 11;
    if (s > 5) {{
        s = s - 5;
    }}
    total = (total + s * {m}) % 1000003;
    long t = 0;
    while (t < 3) {{
        total = (total * 7 + t) % 1000003;
        t += 1;
    }}
    return (total + {prev}) % 1000003;
}}

"""


def main() -> None:
    funcs = int(sys.argv[1])
    with open(sys.argv[2], "w") as kv, open(sys.argv[3], "w") as c:
        kv.write(KV_HEAD)
        c.write(C_HEAD)
        for i in range(funcs):
            # Each function calls the one before it once in ten, so the
            # calls stay shallow and the program runs in a moment.
            prev = f"g{i - 1}(2, total)" if i % 10 else "0"
            kv.write(KV_FN.format(i=i, m=i % 97 + 3, prev=prev))
            c.write(C_FN.format(i=i, m=i % 97 + 3, prev=prev))
        kv.write("fn main() -> i32 {\n    var sum: i64 = 0;\n")
        c.write("int main(void) {\n    long sum = 0;\n")
        for i in range(funcs):
            kv.write(f"    sum = (sum + g{i}(5, {i})) % 1000003;\n")
            c.write(f"    sum = (sum + g{i}(5, {i})) % 1000003;\n")
        kv.write('    println("checksum \\(sum)");\n    return 0;\n}\n')
        c.write('    printf("checksum %ld\\n", sum);\n    return 0;\n}\n')


if __name__ == "__main__":
    main()
