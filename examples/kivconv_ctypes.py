"""Calls kivconv from Python through ctypes, as any C FFI host can.

usage: python3 kivconv_ctypes.py LIBKIV LIBKIVCONV
"""
import ctypes
import sys


class Dyn(ctypes.Structure):
    """The dyn record: five 64-bit members."""
    _fields_ = [("cap", ctypes.c_int64), ("data", ctypes.c_void_p), ("len", ctypes.c_int64),
                ("ext", ctypes.c_void_p), ("status", ctypes.c_int64)]


def main(libkiv_path, libkivconv_path):
    kiv = ctypes.CDLL(libkiv_path, mode=ctypes.RTLD_GLOBAL)
    conv = ctypes.CDLL(libkivconv_path)
    env = ctypes.create_string_buffer(32)  # struct env: four 64-bit members
    assert kiv.init_env(env) == 0
    src, dst = Dyn(), Dyn()
    kiv.dynInit(env, ctypes.byref(src), 0)
    kiv.dynInit(env, ctypes.byref(dst), 0)
    try:
        data = b"foo\x00\xfe"
        kiv.dynLet(env, ctypes.byref(src), data, len(data))
        assert conv.str2hex(env, ctypes.byref(src), ctypes.byref(dst)) == 0
        assert ctypes.string_at(dst.data, dst.len) == b"666f6f00fe"
        assert conv.str2base64(env, ctypes.byref(src), ctypes.byref(dst)) == 0
        encoded = ctypes.string_at(dst.data, dst.len)
        kiv.dynLet(env, ctypes.byref(src), encoded, len(encoded))
        assert conv.base642str(env, ctypes.byref(src), ctypes.byref(dst)) == 0
        assert ctypes.string_at(dst.data, dst.len) == data
        kiv.dynLet(env, ctypes.byref(src), b"zz", 2)
        assert conv.hex2str(env, ctypes.byref(src), ctypes.byref(dst)) == -1
        print("ctypes host: ok,", encoded.decode())
    finally:
        kiv.dynFree(env, ctypes.byref(src))
        kiv.dynFree(env, ctypes.byref(dst))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
