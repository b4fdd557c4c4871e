/* kiv.h - the Kiv runtime library (libkiv): dynamic strings, the environment,
 * and the rule-driven lexer and rule-file parser.
 *
 * A C header usable from C, C++ or any C FFI. Every call takes the program's
 * environment first. Results are signed 32-bit statuses, 0 for success,
 * unless a call says otherwise.
 *
 * Ownership. A `dyn` is a plain record owned by whoever declares it: it is
 * made with dynInit and must be released with dynFree exactly once, on every
 * path. libkiv owns the bytes behind `data`; a caller may write through
 * `data` only within the room that dynCtrl made, and then sets the length
 * with dynSetLen. No call keeps a pointer to a caller's record after it
 * returns. Byte pointers handed to a call may point into any record,
 * including the one being changed.
 *
 * Two-level arrays. A dyn doubles as an array of fields separated by a field
 * separator, each made of values separated by a value separator. The usual
 * separators are the field mark 254 and the value mark 253; line feed and
 * comma are also used. Fields and values count from 1; value 0 is the whole
 * field. Any byte that is not the separator in use, NUL, 253 and 254
 * included, is plain data. A separator argument of 0 means "no separator":
 * the whole field is its only value.
 *
 * Threads. Records and the environment carry no locks: a record, and an
 * environment, is used by one thread at a time (see struct env).
 */
#ifndef KIV_H
#define KIV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KIV_API __declspec(dllexport)
#else
#define KIV_API __attribute__((visibility("default")))
#endif

#define KIV_FIELD_MARK 254
#define KIV_VALUE_MARK 253

/* A 16-bit token-class code, as stored in a token-class record. */
typedef uint16_t ent16;

/* The dynamic string. Five 64-bit members; callers read `data`, `len` and
 * `status` and never write any member. */
typedef struct dyn {
  int64_t cap;    /* libkiv's own: writable bytes behind data, NUL excluded */
  char *data;     /* the text; data[len] is always a NUL byte */
  int64_t len;    /* length in bytes */
  void *ext;      /* libkiv's own: read cursor, store hint, compiled lexer */
  int64_t status; /* set by dynToNum: 0 when the text was a number */
} dyn;

/* The environment: made ready by init_env and never released; its content
 * is libkiv's own. A program has one, which its code reaches as a global
 * and passes to every call. A program that calls libkiv from several
 * threads at once has one per such thread (a thread-local global), since
 * an environment is used by one thread at a time. What an environment
 * keeps is its own: rule sets registered with ajouter_regles_lex, the
 * files read by dynRead that dynWrite checks, and a batch of writes under
 * way (dynBatchBegin) are not seen through another. Records belong to no
 * environment: any may be handed to a call with any environment. The
 * count of dynAllocFailures is the thread's. */
struct env {
  void *rulesets;   /* rule sets registered by the host (ajouter_regles_lex) */
  int64_t ready;    /* marks an environment that init_env made ready */
  void *files_read; /* the state of the last files dynRead read (dynWrite) */
  int64_t batch;    /* the writes staged by a batch under way (dynBatchBegin),
                     * as an address: the slot stays eight bytes wide everywhere */
};

/* ---- environment ------------------------------------------------------ */

/* Makes `e` ready. Must come before any other call with `e`. Calling it again
 * on a ready environment changes nothing (registered rule sets stay). It
 * allocates nothing: an environment holds memory only while the host has
 * rule sets registered (ajouter_regles_lex), and a bounded table once it
 * has read a file (dynRead). Returns 0. */
KIV_API int32_t init_env(struct env *e);

/* ---- records ---------------------------------------------------------- */

/* No call lets an exception out: a call that runs out of memory returns
 * its failure result (-1, or what the call says) and leaves its records
 * valid.
 *
 * The number of times libkiv could not get the memory a record needed (its
 * bytes, its position state, a lexer's tables) on the calling thread since
 * the thread started. The call that failed reports it through its result
 * when it has one; a host that makes calls whose results it does not
 * examine (the kivfmt engine returns nothing) reads this before and after
 * them: a change means that what they built is incomplete. */
KIV_API int64_t dynAllocFailures(struct env *e);

/* Makes `d` an empty text with room for `size` bytes (0: no allocation).
 * `d` may hold garbage on entry; a record already made must be freed first,
 * or its bytes leak. Returns 0, or -1 when the room cannot be had (d is then
 * still a valid empty text). */
KIV_API int32_t dynInit(struct env *e, dyn *d, int32_t size);

/* Releases the bytes of `d` and anything attached to it (a compiled lexer).
 * `d` is left a valid empty text, so a second dynFree is harmless. */
KIV_API int32_t dynFree(struct env *e, dyn *d);

/* Makes room for at least `n` writable bytes behind d->data (plus the NUL).
 * The bytes and the length are kept, so a record can be converted into
 * itself. `mode` must be 0. Returns 0, or non-zero when n is negative or
 * the room cannot be had: then `d` is unchanged. Never shrinks. */
KIV_API int32_t dynCtrl(struct env *e, dyn *d, int32_t n, int32_t mode);

/* Sets the length to `len` and writes the NUL after it. A negative length
 * counts as 0. Bytes up to the room made by dynCtrl keep what was written
 * through data; a length beyond the room grows the record with zero bytes.
 * Returns 0, or -1 when growing fails (d unchanged). */
KIV_API int32_t dynSetLen(struct env *e, dyn *d, int32_t len);

/* d := copy of `count` bytes at `bytes` (count -1: up to the NUL). */
KIV_API int32_t dynLet(struct env *e, dyn *d, const char *bytes, int32_t count);

/* dst := dst followed by src. Amortized O(length of src). */
KIV_API int32_t dynConcat(struct env *e, dyn *dst, const dyn *src);

/* dst := dst followed by `count` bytes of `text` (count -1: up to the NUL). */
KIV_API int32_t dynConcatSz(struct env *e, dyn *dst, const char *text, int32_t count);

/* ---- files ------------------------------------------------------------ */

/* d := the whole content of the regular file at `path`, bytes unchanged, of
 * any size that fits in memory (files that report size 0, such as /proc
 * entries, are read to their end). d is a copy: nothing another program
 * does to the file later changes it or makes it fault. The call never
 * waits on the file: it is opened non-blocking, and its kind is checked on
 * the descriptor opened, so a name swapped for a FIFO meanwhile is refused
 * like one that was always a FIFO. Returns 0, or -1 with errno set for a
 * missing path, a directory (EISDIR), anything else that is no regular
 * file (EINVAL: a FIFO or a pipe may never end, and /dev/zero would not),
 * a file whose open or read would wait (EAGAIN: a lease another process
 * holds, /proc/kmsg), a file that cannot be read, or no memory (ENOMEM); d
 * is then unchanged. A file whose rewrite in place was cut
 * (see dynWrite) is refused with EEXIST through any of its names, since it
 * may hold part of the new bytes; one that another process is rewriting in
 * place right now is refused with ESTALE. The environment remembers the
 * state (inode, size, modification and change time) of the last 64
 * regular files it read, for dynWrite. */
KIV_API int32_t dynRead(struct env *e, dyn *d, const char *path);

/* dynRead of the file `name` in the directory open at `dirfd`: `name` is a
 * single name (EINVAL for one with a slash, "." or ".."), and a symbolic
 * link there is not followed (ELOOP). A later dynWriteAt of the same
 * directory and name checks that it writes the very file read. */
KIV_API int32_t dynReadAt(struct env *e, dyn *d, int32_t dirfd, const char *name);

/* What a host that listed a directory knows of a file it found there. */
typedef struct dynFound {
  uint64_t dir_dev, dir_ino; /* the directory open at dirfd, as it is now */
  uint64_t dev, ino;         /* the file the listing saw at the name */
  int64_t max_size;          /* the most bytes the host takes */
} dynFound;

struct stat;

/* dynReadAt for a host that reads many files of a directory it keeps open:
 * the directory is known by found->dir_dev and dir_ino, which must be its
 * own (a later dynWriteAt of the same name checks the file against this
 * read), and is not looked at again. The read is refused with ESTALE
 * unless the descriptor opened holds the file found (device and inode),
 * and with EFBIG, unread, when that file holds more than found->max_size
 * bytes. `*st`, when st is not null, gets the file's state just before its
 * bytes were read. */
KIV_API int32_t dynReadFound(struct env *e, dyn *d, int32_t dirfd, const char *name,
                             const dynFound *found, struct stat *st);

/* Replaces the content of the file at `path` with exactly the bytes of d.
 * Returns 0, or -1 with errno set; on failure the file keeps every old
 * byte and nothing is left beside it. In a batch, 1 when the write is
 * staged (see dynBatchBegin).
 *
 * - Rights. A file the caller cannot open for writing is never changed
 *   (EACCES, EPERM, EROFS...), whatever its directory allows; one the
 *   caller can write is written even in a directory it cannot write.
 * - Metadata. The file keeps its inode's owner, group, permission bits and
 *   extended attributes (ACLs included) exactly, and its hard links; a
 *   symbolic link is followed and stays a link (a dangling one fails with
 *   ENOENT). Links are followed as the kernel would follow them: where it
 *   refuses one (a link another user planted in a sticky world-writable
 *   directory, under fs.protected_symlinks), so does dynWrite (EACCES).
 *   Only a missing file is created, with mode 0666 less the umask (ESTALE
 *   when another program makes the name meanwhile).
 * - Changes by others. When this environment read the file with dynRead
 *   through the same path, and the file has changed since (another inode,
 *   size, modification or change time) or was removed, the write is
 *   refused with ESTALE: the other program's bytes are kept. The check is
 *   made again just before the file is replaced or overwritten; a change
 *   within that last moment, or one that keeps size and times, is not
 *   seen.
 * - How. Where a new file can carry all of the above, the bytes go to an
 *   unnamed file in the same directory, flushed, then renamed over the
 *   target: a process killed at any moment leaves the old file or the new
 *   one, and no temporary file. Otherwise (several hard links, metadata
 *   only the owner may give, a directory the caller cannot write) the file
 *   is rewritten in place: a flushed backup of the old bytes is made first,
 *   named ".kiv-backup-DEVICE-INODE-BIRTH" beside the file or, when that
 *   directory cannot be written or is sticky, "DEVICE-INODE-BIRTH" in the
 *   caller's state directory ($XDG_STATE_HOME/kiv, else
 *   ~/.local/state/kiv, else /var/tmp/kiv-UID for an account without a
 *   home of its own: made with mode 0700, and used only when the caller
 *   owns it and nobody else may write it); the space is reserved; the
 *   file is marked (extended attribute "user.kiv.rewrite", naming the
 *   backup) until it is whole; the file is checked again for a change by
 *   another program; a failed write puts the old bytes back; the mark and
 *   the backup go once the file is whole. A process killed meanwhile
 *   leaves the old bytes, the new ones, or a torn file with its mark and
 *   backup. A mark or a backup still there means a write was cut: every
 *   later dynRead and dynWrite of that file fails with EEXIST until a
 *   person has checked the file and removed the backup and the mark
 *   (dynBackupOf names the backup). While another process is rewriting
 *   the file in place, dynRead and dynWrite fail with ESTALE instead. Only
 *   a backup of the caller's own (a regular file with one link) is taken
 *   for one. On a file system without user extended attributes there is
 *   no mark: the backup is then always in the state directory, found by
 *   the file's device, inode and creation time.
 * - Signals. For the whole call SIGXFSZ is blocked in the calling thread,
 *   so that a file-size limit makes the write fail (EFBIG) instead of
 *   killing the host; the signal it raises is discarded. While the new
 *   file takes its name, and while a file is rewritten in place, every
 *   catchable signal that no fault raises (SIGINT, SIGTERM, SIGHUP...) is
 *   blocked in the calling thread and acts when the step is over. Other
 *   threads of the host may still take such signals: a host that runs
 *   dynWrite on several threads should block them in all of them. */
KIV_API int32_t dynWrite(struct env *e, const dyn *d, const char *path);

/* dynWrite of the file `name` in the directory open at `dirfd`, without
 * following a symbolic link there (ELOOP): the file read by dynReadAt
 * through the same directory and name is written only when the name
 * still holds that very file (same device and inode, checked on the
 * descriptor written), else ESTALE. */
KIV_API int32_t dynWriteAt(struct env *e, const dyn *d, int32_t dirfd, const char *name);

/* Starts a batch of writes on `e`, for a host that replaces many files and
 * would otherwise wait for the disk twice per file. Until dynBatchCommit,
 * a dynWrite or dynWriteAt on `e` that replaces its file by a new one
 * makes every check of dynWrite, writes the new file (unnamed, with the
 * file's metadata) and starts its writeback without waiting, then returns
 * 1: the write is staged, and the file keeps its old bytes for every
 * reader, `e` included, until the commit. Writes that take another route
 * are done at once and return 0 or -1 as outside a batch: a file with
 * several hard links or that must be rewritten in place, a missing file,
 * and a file on a file system without unnamed files (a cut batch would
 * leave its temporary name behind). A second write of a file staged in the
 * batch fails with EBUSY. Each staged write holds two descriptors until
 * the commit: a host commits before its limit of open files nears.
 * Returns 0, or -1 with errno: EBUSY when a batch is under way on `e`,
 * EINVAL for an environment not made ready, ENOMEM. */
KIV_API int32_t dynBatchBegin(struct env *e);

/* Ends the batch on `e` and lands every write it staged: the file systems
 * that hold the new files are flushed (where that cannot be done, or it
 * reports an error, each new file is flushed on its own), then each new
 * file, unless another program changed its target since the check
 * (ESTALE), is renamed over its target, then the directories are flushed.
 * When the call returns, every file staged holds its new bytes on the disk
 * or kept its old ones; a process killed during the call leaves each file
 * with its old bytes or its new ones, and no temporary file. The file
 * systems' flush also writes out what other programs left unwritten there.
 * errors[i] := 0 when the i-th staged write (counted from 0, in the order
 * of their calls) landed, else the errno of its failure, for each i below
 * both `count` and the number staged; `errors` may be null when count is
 * 0. A failed write leaves its file as
 * it was and does not stop the others. Returns 0 when every staged write
 * landed, or -1 with errno: that of the first write that failed, EINVAL
 * when no batch was under way. The batch is over in every case. */
KIV_API int32_t dynBatchCommit(struct env *e, int32_t *errors, int64_t count);

/* where := the path of the backup that a cut dynWrite left for the file at
 * `path`, or of the one a rewrite under way holds (see dynWrite). Returns 0
 * when there is one, 1 when there is none,
 * -1 when memory runs out. */
KIV_API int32_t dynBackupOf(struct env *e, const char *path, dyn *where);

/* ---- numbers ---------------------------------------------------------- */

/* The value of the text of d as a 32-bit integer: optional blanks (space,
 * tab), an optional sign, decimal digits, optional blanks. `fallback` is
 * returned when the text is no number. `opts` is a bit set: 1 allows the
 * blanks, 4 allows the sign (5: both). d->status becomes 0 for a number,
 * 1 for a text that is no number (the empty text included), 2 for a number
 * outside the 32-bit range. */
KIV_API int32_t dynToNum(struct env *e, dyn *d, int32_t fallback, int32_t opts);

/* The value at field `field`, value `value` (marks 254 and 253) of src as a
 * 64-bit integer (optional sign and decimal digits); 0 when the record lacks
 * it, it is no number, or it is outside the 64-bit range. `scratch`
 * receives the value's text. */
KIV_API int64_t dynExtractSubFieldAsNumber(struct env *e, const dyn *src, int32_t field,
                                           int32_t value, dyn *scratch);

/* ---- two-level arrays ------------------------------------------------- */

/* dst := `count` consecutive fields from `field` (value 0), or `count`
 * consecutive values from `value` of that field, with their separators
 * between them. A count below 1 counts as 1. A field or value the record
 * lacks, or a field below 1 or value below 0, gives an empty dst. */
KIV_API int32_t dynField(struct env *e, const dyn *src, dyn *dst, int32_t field, int32_t value,
                         int32_t fs, int32_t vs, int32_t count);

/* Replaces field `field` (value 0) or value `value` of it with `count` bytes
 * of `bytes` (count -1: up to the NUL). Missing fields before it are
 * created empty, and so are missing values. Storing field k+1 right after
 * field k costs O(length of the field stored), amortized: the record keeps
 * a hint of the last field it stored. Returns 0, or -1 for a field below 1,
 * a value below 0 or a failed allocation (d unchanged). */
KIV_API int32_t dynStoreSz(struct env *e, dyn *d, int32_t field, int32_t value, const char *bytes,
                           int32_t count, int32_t fs, int32_t vs);

/* The position (from 1) of the first value of field `field` whose bytes
 * equal the NUL-terminated `text`; 0 when there is none (also for a field
 * the record lacks). */
KIV_API int32_t dynLocateSz(struct env *e, const dyn *d, const char *text, int32_t vs,
                            int32_t field, int32_t fs);

/* The number of values in field `field`: 0 for an empty or missing field,
 * else one more than the number of value separators in it; -1 when that
 * number is above INT32_MAX (a field of 2 GiB or more), which no result
 * could carry. */
KIV_API int32_t dynDcount(struct env *e, const dyn *d, int32_t vs, int32_t field, int32_t fs);

/* A cursor over the items of src separated by `sep`.
 * mode -1: rewind; dst may be NULL; returns 0.
 * mode 0: dst := the next item without its separator. An item ends at the
 *   separator or at the end of the text; a text ending with its separator
 *   has no empty item after it, and the empty text has no item at all.
 *   Returns 1 when the item ended at a separator, 0 when it ended at the
 *   end of the text, and -1 (dst unchanged) when no item is left.
 * src itself is never changed; any change to it rewinds the cursor. Taking
 * every item of a text is linear in its length. */
KIV_API int32_t dynRemove(struct env *e, dyn *src, dyn *dst, int32_t sep, int32_t mode);

/* ---- substrings and text ---------------------------------------------- */

/* dst := up to `count` bytes from the 0-based position `start` of field
 * `field`, value `value` of src (field 1, value 0 with a separator absent
 * from the text: the whole text). A negative start or count, or a start at
 * or past the end, gives an empty dst; a count running past the end stops
 * at the end. */
KIV_API int32_t dynSubstr(struct env *e, const dyn *src, dyn *dst, int32_t start, int32_t count,
                          int32_t field, int32_t value, int32_t fs, int32_t vs);

/* Removes every occurrence of the NUL-terminated text from d (none for an
 * empty text), in d's own room, in linear time. */
KIV_API int32_t dynErase(struct env *e, dyn *d, const char *text);

/* The 0-based position of occurrence `occurrence` (from 1) of the `tlen`
 * bytes at `text` in d; -1 when absent, also for an empty text or an
 * occurrence below 1; -2 when the occurrence is there but starts beyond
 * INT32_MAX, where no result could carry its position. */
KIV_API int32_t dynIndexSz(struct env *e, const dyn *d, const char *text, int32_t tlen,
                           int32_t occurrence);

/* Replaces occurrences of the NUL-terminated `from` with the NUL-terminated
 * `to`, left to right without overlap: every one for count 0, else the first
 * `count`. An empty `from` changes nothing. Linear time; d's own room grows
 * once when `to` is longer. Returns the number of replacements, or -1 on a
 * failed allocation (d unchanged). */
KIV_API int32_t dynChange(struct env *e, dyn *d, const char *from, const char *to, int32_t count);

/* dst := src filled to `width` bytes with the first byte of `fill`: on the
 * left for "R" (right-aligned), on the right for "L". A width not above the
 * length of src gives an exact copy: nothing is cut. */
KIV_API int32_t dynFmt(struct env *e, const dyn *src, dyn *dst, const char *align, const char *fill,
                       int32_t width);

/* dst := src without the bytes of `set` (any of them) at its start (mode 1),
 * its end (mode 2) or both (mode 3). */
KIV_API int32_t dynTrim(struct env *e, const dyn *src, dyn *dst, const char *set, int32_t mode);

/* ---- lexer and rule-file parser --------------------------------------- */

/* rules := the rule set named `name`: a rule set the host registered under
 * that name with ajouter_regles_lex, else one compiled into libkiv
 * ("lexlex", "kivlex"). The record holds the rule set's compiled text, whose
 * field 1 (fields separated by line feeds) lists its token classes as
 * name,code,name,code,..., and carries the compiled lexer tables, released
 * by dynFree. A rule set is compiled once (per process for the built-in
 * sets, per environment for registered ones); later loads share its
 * tables. Returns 0, 1 for an unknown name, 2 for a rule set that cannot be
 * loaded: its text does not compile, or memory ran out (rules is then
 * empty). */
KIV_API int32_t lire_regles_lex(struct env *e, dyn *rules, const char *name);

/* Registers the compiled text of a rule set (the header text that kivlex
 * prints, with \n already turned back into line feeds) under `name`, ahead
 * of the built-in sets. A NULL text makes the name unknown. The text is
 * copied and kept by `e` until retirer_regles_lex removes it. Returns 0, or
 * -1 for a NULL name, an environment not made ready, or a failed
 * allocation. */
KIV_API int32_t ajouter_regles_lex(struct env *e, const char *name, const char *text);

/* Removes what ajouter_regles_lex registered under `name`, so that the
 * built-in set of that name, if any, is found again. Returns 0, or -1 when
 * nothing was registered under it. */
KIV_API int32_t retirer_regles_lex(struct env *e, const char *name);

/* tokens := the tokens of `line` (no line feed inside) under `rules`.
 * Longest match; on equal length the earlier class wins; a byte no class
 * matches is a one-byte token of code 0. Field 1 holds the token texts
 * (value mark between them) where bytes 252, 253 and 254 are written as
 * byte 252 followed by '0', '1' or '2'; field 2 the class codes; field 3 the
 * start columns from 1. A line without tokens gives length 0. Linear in the
 * length of the line. Returns 0, or -1 when rules holds no loaded rule set
 * (tokens is then empty). */
KIV_API int32_t lex(struct env *e, dyn *rules, const dyn *line, dyn *tokens);

/* What a caller that needs only a line's ends reads of its tokens: how many
 * there are, and the class code and start column (from 1) of the first, the
 * second and the last, as fields 2 and 3 of the record of lex give them. A
 * token the line lacks reads as code 0 and column 0 (the second of a line of
 * one token), as lex's record reads a value it lacks. */
struct lex_ends {
  int64_t count; /* tokens of the line; 0 for a line without tokens */
  int32_t first_code, second_code, last_code;
  int64_t first_column, second_column, last_column;
};

/* *ends := the count and ends of the tokens of `line` (no line feed inside)
 * under `rules`, cut as lex cuts them. Nothing else is kept: no token record
 * is written and no list of the tokens is held, so that the room the call
 * takes does not grow with the number of tokens (a line of a megabyte or
 * more gives back what the scan needed once done). Linear in the length of
 * the line. `ends` is the caller's; the call keeps nothing of it. Returns 0,
 * or -1 when rules holds no loaded rule set, `ends` is NULL or memory ran
 * out (*ends, when given, is then all zeros). */
KIV_API int32_t bornes_lex(struct env *e, dyn *rules, const dyn *line, struct lex_ends *ends);

/* What jetons_lex hands its caller for each token of a line, in order: its
 * start column (from 1) and class code, as fields 3 and 2 of the record of
 * lex give them, and its length in bytes (that of its text in field 1
 * before the escapes). `context` is the caller's pointer, passed as given.
 * Returns 0 to go on to the next token, any other value to stop there. */
typedef int32_t (*lex_token_fn)(void *context, int64_t column, int64_t length, int32_t code);

/* Hands each token of `line` (no line feed inside) under `rules`, cut as
 * lex cuts them, to `each` in order, until `each` asks to stop. No token
 * record is written and no list of the tokens is held: the room the call
 * takes does not grow with the number of tokens (a line of a megabyte or
 * more gives back what the scan needed once done), and a caller that needs
 * only a line's first tokens stops there. A token is handed once the scan
 * has found where the next one starts. Linear in the length of the line.
 * `each` must return (neither throw nor jump out of the call) and may not
 * change `line` or `rules`. Returns 0 once the last token was handed (a line
 * without tokens hands none), 1 when `each` stopped the walk, or -1 when
 * rules holds no loaded rule set, `each` is NULL or memory ran out; the
 * tokens handed before a failure are then only the line's first ones. */
KIV_API int32_t jetons_lex(struct env *e, dyn *rules, const dyn *line, lex_token_fn each,
                           void *context);

/* prepared := what parse_lex needs from the rule set for rule files
 * ("lexlex") loaded in `rules`: the codes of its classes by role. */
KIV_API int32_t init_reg_lex(struct env *e, const dyn *rules, dyn *prepared);

/* Parses one line of a rule file, given as its tokens, into `result`: line 1
 * the token-class list name,code,..., then one line per class with its
 * compiled pattern. Call it for every line in order with the same records;
 * `work1` counts the lines, `work2` is scratch. Returns 0 to go on, or the
 * status of the error (see docs/rule-language.md); `result` then ends with
 * a line "ligne L, colonne C: message". -1 when memory ran out. */
KIV_API int32_t parse_lex(struct env *e, const dyn *tokens, dyn *result, const dyn *prepared,
                          dyn *work1, dyn *work2);

#ifdef __cplusplus
}
#endif

#endif /* KIV_H */
