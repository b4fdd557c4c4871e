"""Calls kivconv from Python through ctypes, as any C FFI host can.

usage: python3 kivconv_ctypes.py [LIBKIV LIBKIVCONV]
With no path, the libraries are found through pkg-config (kiv, kivconv).
"""
import ctypes
import subprocess
import sys

USAGE = "usage: python3 kivconv_ctypes.py [LIBKIV LIBKIVCONV]"


class Dyn(ctypes.Structure):
    """The dyn record: five 64-bit members."""
    _fields_ = [("cap", ctypes.c_int64), ("data", ctypes.c_void_p), ("len", ctypes.c_int64),
                ("ext", ctypes.c_void_p), ("status", ctypes.c_int64)]


class Env(ctypes.Structure):
    """The environment: four 64-bit members, libkiv's own."""
    _fields_ = [("rulesets", ctypes.c_void_p), ("ready", ctypes.c_int64),
                ("files_read", ctypes.c_void_p), ("reserved", ctypes.c_int64)]


ENV, DYN = ctypes.POINTER(Env), ctypes.POINTER(Dyn)


def declare(lib, name, restype, *argtypes):
    """Gives a C function its signature, so that ctypes passes and returns
    the right widths instead of guessing int."""
    fn = getattr(lib, name)
    fn.restype, fn.argtypes = restype, list(argtypes)
    return fn


def check(status, call):
    if status != 0:
        raise RuntimeError(f"{call} returned {status}")


def installed_library(package, soname):
    """The path of an installed library, from its pkg-config package."""
    try:
        found = subprocess.run(["pkg-config", "--variable=libdir", package],
                               capture_output=True, text=True, check=False)
    except OSError as e:
        raise LookupError(f"pkg-config cannot run: {e.strerror}") from None
    libdir = found.stdout.strip()
    if found.returncode != 0 or not libdir:
        raise LookupError(f"pkg-config does not know {package} (set PKG_CONFIG_PATH, "
                          "or give the libraries' paths)")
    return f"{libdir}/{soname}"


def main(libkiv_path, libkivconv_path):
    kiv = ctypes.CDLL(libkiv_path, mode=ctypes.RTLD_GLOBAL)
    conv = ctypes.CDLL(libkivconv_path)
    i32 = ctypes.c_int32
    init_env = declare(kiv, "init_env", i32, ENV)
    dyn_init = declare(kiv, "dynInit", i32, ENV, DYN, i32)
    dyn_free = declare(kiv, "dynFree", i32, ENV, DYN)
    dyn_let = declare(kiv, "dynLet", i32, ENV, DYN, ctypes.c_char_p, i32)
    convert = {name: declare(conv, name, i32, ENV, DYN, DYN)
               for name in ("str2hex", "hex2str", "str2base64", "base642str")}

    env = Env()
    check(init_env(ctypes.byref(env)), "init_env")
    src, dst = Dyn(), Dyn()
    check(dyn_init(env, src, 0), "dynInit")
    check(dyn_init(env, dst, 0), "dynInit")
    try:
        def run(name, data):
            check(dyn_let(env, src, data, len(data)), "dynLet")
            status = convert[name](env, src, dst)
            return status, ctypes.string_at(dst.data, dst.len) if status == 0 else None

        data = b"foo\x00\xfe"
        status, hexed = run("str2hex", data)
        if (status, hexed) != (0, b"666f6f00fe"):
            raise RuntimeError(f"str2hex gave {status} {hexed!r}")
        status, encoded = run("str2base64", data)
        check(status, "str2base64")
        status, decoded = run("base642str", encoded)
        if (status, decoded) != (0, data):
            raise RuntimeError(f"base642str gave {status} {decoded!r}")
        status, _ = run("hex2str", b"zz")
        if status != -1:
            raise RuntimeError(f"hex2str accepted 'zz' ({status})")
        print("ctypes host: ok,", encoded.decode())
    finally:
        dyn_free(env, src)
        dyn_free(env, dst)


def run(args):
    """Exit status: 0 done, 1 a library failed, 2 usage."""
    if len(args) not in (0, 2) or args[:1] in (["-h"], ["--help"]):
        print(USAGE, file=sys.stderr if args[:1] not in (["-h"], ["--help"]) else sys.stdout)
        return 0 if args[:1] in (["-h"], ["--help"]) else 2
    try:
        paths = args or [installed_library("kiv", "libkiv.so.0"),
                         installed_library("kivconv", "libkivconv.so.0")]
    except LookupError as e:
        print(f"kivconv_ctypes: {e}\n{USAGE}", file=sys.stderr)
        return 2
    try:
        main(*paths)
    except (OSError, RuntimeError) as e:
        print(f"kivconv_ctypes: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
