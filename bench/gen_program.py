#!/usr/bin/env python3
"""Writes a Kivo program of at least LINES lines to standard output: many
copies of one unit of structs, enums, functions with loops, calls, matches,
string interpolation and failures, each copy with its own names, ending in a
main that calls into every copy and handles its failure. The program checks:
`kvc p.kv --check-only` accepts it."""
import sys

UNIT = """// unit {i}: a point, a shape and the functions that walk them
failure Missing{i} {{ id: i64; }}

struct Point{i} {{
    x: i64;
    y: i64;
    weight: i64;
}}

enum Shape{i} {{
    Dot(at: i64),
    Line(from_x: i64, to_x: i64),
    Box(w: i64, h: i64),
}}

fn area{i}(s: &Shape{i}) -> i64 {{
    return match (s) {{
        Shape{i}::Dot {{ at }} => at * 0,
        Shape{i}::Line {{ from_x, to_x }} => to_x - from_x,
        Shape{i}::Box {{ w, h }} => w * h,
    }};
}}

fn find{i}(points: &Point{i}[], want: i64) -> i64 | Missing{i} {{
    var k: i64 = 0;
    while (k < points.len) {{
        if (points[k].x == want && points[k].y >= 0) {{
            return k;
        }}
        k += 1;
    }}
    fail Missing{i} {{ id: want }};
}}

fn sum{i}(points: &Point{i}[], scale: i64) -> i64 {{
    var total: i64 = 0;
    for (let p: &Point{i} in points) {{
        total += (p.x * scale + p.y) % 1000 + p.weight;
    }}
    var j: i64 = 0;
    while (j < 10) {{
        total = total + j * 3 - (j << 1);
        j += 1;
    }}
    return total;
}}

fn report{i}(points: &Point{i}[]) -> string {{
    let n: i64 = sum{i}(points, {i});
    let s: Shape{i} = Shape{i}::Box {{ w: n, h: 2 }};
    return "unit {i}: sum \\(n), area \\(area{i}(&s))";
}}

fn run{i}() -> i64 | Missing{i} {{
    var pts: Point{i}[] = [];
    pts.push(Point{i} {{ x: 1, y: 2, weight: 3 }});
    pts.push(Point{i} {{ x: {i}, y: 5, weight: 6 }});
    let at: i64 = find{i}(&pts, {i})?;
    println(report{i}(&pts));
    return at + sum{i}(&pts, 2);
}}

"""

MAIN_HEAD = "fn main() -> i32 {\n    var total: i64 = 0;\n"
MAIN_CALL = """    match (run{i}()) {{
        v => {{ total += v; }}
        _: Missing{i} => {{ total -= 1; }}
    }}
"""
MAIN_TAIL = "    if (total < 0) {\n        return 1;\n    }\n    return 0;\n}\n"


def main() -> None:
    want = int(sys.argv[1]) if len(sys.argv) > 1 else 300000
    unit_lines = UNIT.count("\n") + MAIN_CALL.count("\n")  # with its call in main
    units = max(1, -(-want // unit_lines))
    out = sys.stdout
    for i in range(units):
        out.write(UNIT.format(i=i))
    out.write(MAIN_HEAD)
    for i in range(units):
        out.write(MAIN_CALL.format(i=i))
    out.write(MAIN_TAIL)


if __name__ == "__main__":
    main()
