/* The runtime routines behind the standard library's file-system, process
 * and random-byte builtins (__fs_read, __fs_list, __fs_write, __fs_info,
 * __fs_op, __fs_read_at, __proc_spawn, __proc_write, __random), over the
 * operating-system layer.
 *
 * Failures are answered, never trapped on: a routine that returns a
 * string reports its error number (the layer's portable file codes: 1 not
 * found, 2 denied, 3 exists, 4 is a directory, 5 not a directory, 6 not
 * empty, 9 other) in element 0 of the caller's error array; the others
 * return 0 or that number. Arrays the caller hands over are only written
 * within their length. */
#include "rt.h"

/* Element 0 of the caller's error array, when it has one. */
static void fs_set_err(Arr *err, i64 code) {
  if (err && err->len > 0 && err->esize == 8) ((i64 *)err->data)[0] = code;
}

/* Whether the path names a directory. */
static int fs_is_dir(const char *path) {
  i64 info[9] = {0};
  return sys_fs_info_c(path, info) == 0 && info[0] == 2;
}

/* The whole file as a string; a failed open or read is the empty string
 * with its code, a directory always code 4. */
Str *rt_fs_read(Str *path, Arr *err) {
  const char *p = rt_path_c(path);
  if (!p) {
    fs_set_err(err, FS_OTHER);
    return RT_EMPTY;
  }
  i64 code;
  i64 fd = sys_fs_open_c(p, 0);
  if (fd >= 0) {
    Str *s = rt_read_fd(fd);
    if (s) {
      fs_set_err(err, 0);
      return s;
    }
    code = FS_OTHER;
  } else {
    code = -fd;
  }
  if (fs_is_dir(p)) code = FS_IS_DIR;
  fs_set_err(err, code);
  return RT_EMPTY;
}

/* The listing text of a directory: per entry a kind byte ('f' file, 'd'
 * directory, 'l' link, 'o' other, 'u' unknown), the name and a NUL. */
Str *rt_fs_list(Str *path, Arr *err) {
  const char *p = rt_path_c(path);
  if (!p) {
    fs_set_err(err, FS_OTHER);
    return RT_EMPTY;
  }
  Arr *buf = rt_buf_new(256);
  i64 r = sys_fs_list_c(p, &buf);
  Str *s = r == 0 ? rt_arr_to_str(buf) : RT_EMPTY;
  fs_set_err(err, r < 0 ? -r : 0);
  rt_arr_free(buf);
  return s;
}

/* Writes the whole text to the path opened with `kind` (the layer's open
 * kinds: 1 create or truncate, 2 append, 4 create a new file only, ...). */
static i64 fs_write_c(const char *p, Str *text, i64 kind) {
  if ((kind & 0xff) == 0) return FS_OTHER; /* a read-only open writes nothing */
  i64 fd = sys_fs_open_c(p, kind);
  if (fd < 0) return -fd;
  i64 left = rt_write_str(fd, text);
  i64 c = rt_io_close(fd);
  return left != 0 || c < 0 ? FS_OTHER : 0;
}

i64 rt_fs_write(Str *path, Str *text, i64 kind) {
  const char *p = rt_path_c(path);
  return p ? fs_write_c(p, text, kind) : FS_OTHER;
}

/* The name of a new file in the directory of P (the path up to its last
 * "/", none for a name alone): ".kv", 16 hexadecimal digits of randomness
 * (the clock's and the process's when the system gives none) and ".tmp",
 * short whatever P's own name, in a block of FS_TEMP_ROOM bytes more than
 * P's length. */
#define FS_TEMP_ROOM 24
static char *fs_temp_name(const char *p, i64 n) {
  i64 dir = n;
  while (dir > 0 && p[dir - 1] != '/') dir--;
  char *t = (char *)rt_alloc_raw(n + FS_TEMP_ROOM);
  rt_memcpy(t, p, dir);
  u64 r = 0;
  if (sys_random(&r, 8) < 0) r = (u64)sys_clock_ns() * 0x9E3779B97F4A7C15ull ^ (u64)sys_proc_id();
  rt_memcpy(t + dir, ".kv", 3);
  for (int i = 0; i < 16; i++) t[dir + 3 + i] = "0123456789abcdef"[(r >> (60 - 4 * i)) & 15];
  rt_memcpy(t + dir + 19, ".tmp", 5);
  return t;
}

/* Replaces the file at PATH with TEXT, whole or not at all: the text goes
 * to a new file beside it (created exclusively, so no link planted at its
 * name is followed), which is synced and then renamed over the file; a
 * write that fails (a full disk, a file-size limit) or a crash leaves the
 * old contents. The new file keeps the old one's permission bits, and must
 * get its owner and group, or the file is written in place instead; so is
 * one that is not a regular file with a single name (a device, a symbolic
 * link, which is written through, a file with hard links), one the program
 * may not look at, one beside which the program may not make a file (a
 * directory it may not write), and one whose name the new file cannot be
 * renamed over (a file mounted there); one the program may not write stays as
 * it is, and so does one beside which no file can be made for another
 * cause (a full disk). 1 when the whole text was written, else 0; a path
 * that holds a NUL byte writes nothing. */
i64 rt_fs_replace(Str *path, Str *text) {
  const char *p = rt_path_c(path);
  if (!p) return 0;
  i64 old[9] = {3, 0, 0, 0, 0, 0, 0, 0, 0}; /* no link followed, the owner asked for */
  i64 r = sys_fs_info_c(p, old);
  int fresh = r == -FS_NOT_FOUND;
  if (!fresh && (r < 0 || old[0] != 1 || old[6] != 1)) return fs_write_c(p, text, 1) == 0;
  /* A file the program may not write is not replaced behind its back: it
   * must open for writing as it is (nothing is truncated by this open). */
  if (!fresh) {
    i64 probe = sys_fs_open_c(p, 6);
    if (probe < 0) return 0;
    rt_io_close(probe);
  }
  i64 n = rt_cstrlen(p), fd = -1, kind = fresh ? 4 : 4 | (1 << 24) | (old[3] & 0xfff) << 8;
  char *t = 0;
  for (int tries = 0; tries < 4 && fd < 0; tries++) {
    if (t) rt_free(t, n + FS_TEMP_ROOM);
    t = fs_temp_name(p, n);
    fd = sys_fs_open_c(t, kind);
    if (fd != -FS_EXISTS) break;
  }
  if (fd < 0) {
    rt_free(t, n + FS_TEMP_ROOM);
    return fd == -FS_DENIED && fs_write_c(p, text, 1) == 0;
  }
  i64 made[9] = {3, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!fresh && (sys_fs_info_c(t, made) < 0 || made[7] != old[7] || made[8] != old[8])) {
    rt_io_close(fd);
    sys_fs_op_c(2, t, t);
    rt_free(t, n + FS_TEMP_ROOM);
    return fs_write_c(p, text, 1) == 0;
  }
  i64 left = rt_write_str(fd, text);
  i64 synced = left == 0 ? sys_fs_sync(fd, 0) : -1;
  i64 closed = rt_io_close(fd);
  /* The mode the file was made with lost what the umask takes away. */
  if (!fresh && synced == 0 && closed == 0 && made[3] != (old[3] & 0xfff))
    sys_fs_op_c(7 | (old[3] & 0xfff) << 8, t, t);
  i64 written = synced == 0 && closed == 0;
  i64 ok = written && sys_fs_op_c(4, t, p) == 0;
  if (!ok) sys_fs_op_c(2, t, t);
  rt_free(t, n + FS_TEMP_ROOM);
  /* A name that a rename cannot take (a file mounted over it, as a
   * container's /etc/hosts is) is written in place: the whole text has
   * just been written and synced beside it, so the room is there. */
  if (written && !ok) return fs_write_c(p, text, 1) == 0;
  return ok;
}

/* Fills the first four elements of `info` (kind, size, modification time
 * in nanoseconds, permission bits); element 0 holds the request's flags on
 * entry (1: do not follow a final link). An array of fewer than four
 * elements is refused with code 9. */
i64 rt_fs_info(Str *path, Arr *info) {
  if (!info || info->esize != 8 || info->len < 4) return FS_OTHER;
  i64 w[9] = {0};
  i64 *out = (i64 *)info->data;
  w[0] = out[0] & 1;
  const char *p = rt_path_c(path);
  if (!p) return FS_OTHER;
  i64 r = sys_fs_info_c(p, w);
  if (r < 0) return -r;
  for (int i = 0; i < 4; i++) out[i] = w[i];
  return 0;
}

/* One change of the file system (make a directory, remove, rename, ...),
 * by the layer's operation codes. */
i64 rt_fs_op(i64 code, Str *path, Str *other) {
  const char *p = rt_path_c(path), *o = rt_path_c(other);
  if (!p || !o) return FS_OTHER;
  i64 r = sys_fs_op_c(code, p, o);
  return r < 0 ? -r : 0;
}

/* At most n bytes of the file from byte `off` on. */
Str *rt_fs_read_at(Str *path, i64 off, i64 n, Arr *err) {
  if (off < 0 || n < 0) {
    fs_set_err(err, FS_OTHER);
    return RT_EMPTY;
  }
  const char *p = rt_path_c(path);
  if (!p) {
    fs_set_err(err, FS_OTHER);
    return RT_EMPTY;
  }
  i64 fd = sys_fs_open_c(p, 0);
  if (fd < 0) {
    fs_set_err(err, fs_is_dir(p) ? FS_IS_DIR : -fd);
    return RT_EMPTY;
  }
  i64 r = sys_fs_seek(fd, off);
  if (r < 0) {
    sys_close(fd);
    fs_set_err(err, -r);
    return RT_EMPTY;
  }
  if (n > (1 << 30)) n = 1 << 30;
  u8 *buf = (u8 *)rt_alloc_raw(n + 16);
  i64 got = 0;
  while (got < n) {
    i64 k = sys_read(fd, buf + got, n - got);
    if (k == 0) break;
    if (k < 0) {
      if (sys_write_retry(k) == 1) continue;
      rt_free(buf, n + 16);
      sys_close(fd);
      fs_set_err(err, fs_is_dir(p) ? FS_IS_DIR : FS_OTHER);
      return RT_EMPTY;
    }
    got += k;
  }
  sys_close(fd);
  Str *s = got > 0 ? rt_str_from(buf, got) : RT_EMPTY;
  rt_free(buf, n + 16);
  fs_set_err(err, 0);
  return s;
}

/* ---- Processes ---------------------------------------------------------- */

/* A NUL-ended list of the C strings of an array of strings, in a block of
 * (len + 1) words that the caller frees; *bad is set when a string holds
 * a NUL byte (its word is then 0). */
static char **proc_cstrs(Arr *a, int *bad) {
  i64 n = a ? a->len : 0;
  char **v = (char **)rt_alloc((n + 1) * 8);
  for (i64 i = 0; i < n; i++) {
    v[i] = (char *)rt_path_c(((Str **)a->data)[i]);
    if (!v[i]) *bad = 1;
  }
  v[n] = 0;
  return v;
}

/* Starts a child: `paths` are the candidates tried in order, `argv` its
 * arguments, `envp` its environment (all arrays of strings), `dir` its
 * directory (empty: this one); `modes` (at least four i64) gives per
 * stream 0 inherit, 1 pipe, 2 the null device, and receives this side's
 * pipe descriptors (-1 where none). The child's id, or a negative number:
 * -1 for arguments the call cannot use (a string among them that holds a
 * NUL byte), else the layer's answer. */
i64 rt_proc_spawn(Arr *paths, Arr *argv, Arr *envp, Str *dir, Arr *modes) {
  if (!paths || paths->len == 0 || !argv || argv->len == 0 || !modes || modes->esize != 8 ||
      modes->len < 4)
    return -1;
  int bad = 0;
  char **p = proc_cstrs(paths, &bad), **a = proc_cstrs(argv, &bad), **e = proc_cstrs(envp, &bad);
  const char *d = dir && dir->len > 0 ? rt_path_c(dir) : 0;
  if (dir && dir->len > 0 && !d) bad = 1;
  i64 r = bad ? -1 : sys_proc_spawn(p, a, e, d, (i64 *)modes->data);
  rt_free(p, (paths->len + 1) * 8);
  rt_free(a, (argv->len + 1) * 8);
  rt_free(e, ((envp ? envp->len : 0) + 1) * 8);
  return r;
}

/* Writes the bytes of `data` from `off` on to the descriptor (a child's
 * pipe): the number written, or a negative error. */
i64 rt_proc_write(i64 fd, Str *data, i64 off) {
  if (off < 0 || off > data->len) return -FS_OTHER;
  if (off == data->len) return 0;
  return sys_proc_write(fd, data->bytes + off, data->len - off);
}

/* ---- Random bytes ------------------------------------------------------- */

/* n bytes from the system's random source (a negative n counts as 0); on
 * failure the empty string with code 1. The scratch block is zeroed
 * before it is freed, so no copy of the bytes is left behind. */
Str *rt_random(i64 n, Arr *err) {
  if (n < 0) n = 0;
  u8 *b = (u8 *)rt_alloc_raw(n + 8);
  i64 k = n;
  if (n > 0 && sys_random(b, n) < 0) {
    fs_set_err(err, 1);
    k = 0;
  } else {
    fs_set_err(err, 0);
  }
  Str *s = k > 0 ? rt_str_from(b, k) : RT_EMPTY;
  rt_bzero(b, n + 8);
  rt_free(b, n + 8);
  return s;
}
