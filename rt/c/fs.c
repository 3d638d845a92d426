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
  const char *p = rt_str_c(path);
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
  Arr *buf = rt_buf_new(256);
  i64 r = sys_fs_list_c(rt_str_c(path), &buf);
  Str *s = r == 0 ? rt_arr_to_str(buf) : RT_EMPTY;
  fs_set_err(err, r < 0 ? -r : 0);
  rt_arr_free(buf);
  return s;
}

/* Writes the whole text to the path opened with `kind` (the layer's open
 * kinds: 1 create or truncate, 2 append, 4 create a new file only, ...). */
i64 rt_fs_write(Str *path, Str *text, i64 kind) {
  if ((kind & 0xff) == 0) return FS_OTHER; /* a read-only open writes nothing */
  i64 fd = sys_fs_open_c(rt_str_c(path), kind);
  if (fd < 0) return -fd;
  i64 left = rt_write_str(fd, text);
  i64 c = sys_close(fd);
  return left != 0 || c < 0 ? FS_OTHER : 0;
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
  i64 r = sys_fs_info_c(rt_str_c(path), w);
  if (r < 0) return -r;
  for (int i = 0; i < 4; i++) out[i] = w[i];
  return 0;
}

/* One change of the file system (make a directory, remove, rename, ...),
 * by the layer's operation codes. */
i64 rt_fs_op(i64 code, Str *path, Str *other) {
  i64 r = sys_fs_op_c(code, rt_str_c(path), rt_str_c(other));
  return r < 0 ? -r : 0;
}

/* At most n bytes of the file from byte `off` on. */
Str *rt_fs_read_at(Str *path, i64 off, i64 n, Arr *err) {
  if (off < 0 || n < 0) {
    fs_set_err(err, FS_OTHER);
    return RT_EMPTY;
  }
  const char *p = rt_str_c(path);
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
 * (len + 1) words that the caller frees. */
static char **proc_cstrs(Arr *a) {
  i64 n = a ? a->len : 0;
  char **v = (char **)rt_alloc((n + 1) * 8);
  for (i64 i = 0; i < n; i++) v[i] = (char *)rt_str_c(((Str **)a->data)[i]);
  v[n] = 0;
  return v;
}

/* Starts a child: `paths` are the candidates tried in order, `argv` its
 * arguments, `envp` its environment (all arrays of strings), `dir` its
 * directory (empty: this one); `modes` (at least four i64) gives per
 * stream 0 inherit, 1 pipe, 2 the null device, and receives this side's
 * pipe descriptors (-1 where none). The child's id, or a negative number:
 * -1 for arguments the call cannot use, else the layer's answer. */
i64 rt_proc_spawn(Arr *paths, Arr *argv, Arr *envp, Str *dir, Arr *modes) {
  if (!paths || paths->len == 0 || !argv || argv->len == 0 || !modes || modes->esize != 8 ||
      modes->len < 4)
    return -1;
  char **p = proc_cstrs(paths), **a = proc_cstrs(argv), **e = proc_cstrs(envp);
  const char *d = dir && dir->len > 0 ? rt_str_c(dir) : 0;
  i64 r = sys_proc_spawn(p, a, e, d, (i64 *)modes->data);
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
