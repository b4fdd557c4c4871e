// The four conversions at 64 B, 4 KiB, 1 MiB and 64 MiB, in bytes of input
// per second: memcpy of the same size as the ceiling, each of our kernel
// sets, the export that a host calls, and the peers (OpenSSL, libsodium) where they are installed,
// and the fastest SIMD Base64 codec when its folder is given at configuration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef KIV_BENCH_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif
#ifdef KIV_BENCH_SODIUM
#include <sodium.h>
#endif
#ifdef KIV_BENCH_PEER_BASE64
#include "libbase64.h"
#endif

#include "kivconv/kernel_sets.h"
#include "kivconv.h"

namespace {

using kivconv::Kernels;

enum Op { hex_encode, hex_decode, base64_encode, base64_decode };
const char *const kOpNames[] = {"hex_encode", "hex_decode", "base64_encode", "base64_decode"};
const int64_t kSizes[] = {64, 4096, 1 << 20, 64 << 20};

// The input of an operation of `size` input bytes, and room for its output.
struct Buffers {
  std::string in, out;
  Buffers(Op op, size_t size) {
    std::mt19937 rng(5);
    std::string bytes(op == hex_decode      ? size / 2
                      : op == base64_decode ? size / 4 * 3
                                            : size,
                      '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    const Kernels &k = kivconv::kScalarKernels;
    if (op == hex_decode) {
      in.resize(2 * bytes.size());
      k.hex_encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), in.data());
    } else if (op == base64_decode) {
      in.resize((bytes.size() + 2) / 3 * 4);
      k.base64_encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), in.data());
    } else {
      in = bytes;
    }
    out.resize(2 * in.size() + 64);
  }
  const uint8_t *in_bytes() const { return reinterpret_cast<const uint8_t *>(in.data()); }
  uint8_t *out_bytes() { return reinterpret_cast<uint8_t *>(out.data()); }
};

// Times `convert(b, &len)` on the buffers of `op` at the benchmark's size,
// in bytes of input per second.
template <class Convert>
void time_conversion(benchmark::State &state, Op op, Convert convert) {
  Buffers b(op, static_cast<size_t>(state.range(0)));
  size_t len = 0;
  for (auto _ : state) {
    convert(b, &len);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(b.in.size()) * state.iterations());
}

void run_kernels(benchmark::State &state, const Kernels *k, Op op) {
  time_conversion(state, op, [k, op](Buffers &b, size_t *len) {
    switch (op) {
      case hex_encode:
        k->hex_encode(b.in_bytes(), b.in.size(), b.out.data());
        break;
      case hex_decode:
        *len = k->hex_decode(b.in.data(), b.in.size(), b.out_bytes());
        break;
      case base64_encode:
        k->base64_encode(b.in_bytes(), b.in.size(), b.out.data());
        break;
      case base64_decode:
        k->base64_decode(b.in.data(), b.in.size(), b.out_bytes(), len);
        break;
    }
  });
}

void run_memcpy(benchmark::State &state) {
  time_conversion(state, hex_encode, [](Buffers &b, size_t *) {
    std::memcpy(b.out.data(), b.in.data(), b.in.size());
  });
}

// The export as a host calls it, on records: the chosen kernel set, with
// the room made, the length set and the call itself around it.
void run_export(benchmark::State &state, Op op) {
  static const kivconv_fn kExports[] = {str2hex, hex2str, str2base64, base642str};
  Buffers b(op, static_cast<size_t>(state.range(0)));
  struct env e {};
  dyn in{}, out{};
  init_env(&e);
  if (dynInit(&e, &in, 0) == 0 && dynInit(&e, &out, 0) == 0 &&
      dynLet(&e, &in, b.in.data(), static_cast<int32_t>(b.in.size())) == 0) {
    for (auto _ : state) {
      int32_t status = kExports[op](&e, &in, &out);
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(b.in.size()) * state.iterations());
  } else {
    state.SkipWithError("no memory for the records");
  }
  dynFree(&e, &out);
  dynFree(&e, &in);
}

#ifdef KIV_BENCH_OPENSSL
void run_openssl(benchmark::State &state, Op op) {
  time_conversion(state, op, [op](Buffers &b, size_t *len) {
    int n = static_cast<int>(b.in.size());
    switch (op) {
      case hex_encode:
        OPENSSL_buf2hexstr_ex(b.out.data(), b.out.size(), len, b.in_bytes(), b.in.size(), '\0');
        break;
      case hex_decode:
        OPENSSL_hexstr2buf_ex(b.out_bytes(), b.out.size(), len, b.in.data(), '\0');
        break;
      case base64_encode:
        EVP_EncodeBlock(b.out_bytes(), b.in_bytes(), n);
        break;
      case base64_decode:
        EVP_DecodeBlock(b.out_bytes(), b.in_bytes(), n);
        break;
    }
  });
}
#endif

#ifdef KIV_BENCH_SODIUM
void run_sodium(benchmark::State &state, Op op) {
  time_conversion(state, op, [op](Buffers &b, size_t *len) {
    switch (op) {
      case hex_encode:
        sodium_bin2hex(b.out.data(), b.out.size(), b.in_bytes(), b.in.size());
        break;
      case hex_decode:
        sodium_hex2bin(b.out_bytes(), b.out.size(), b.in.data(), b.in.size(), nullptr, len,
                       nullptr);
        break;
      case base64_encode:
        sodium_bin2base64(b.out.data(), b.out.size(), b.in_bytes(), b.in.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        break;
      case base64_decode:
        sodium_base642bin(b.out_bytes(), b.out.size(), b.in.data(), b.in.size(), nullptr, len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL);
        break;
    }
  });
}
#endif

#ifdef KIV_BENCH_PEER_BASE64
// Base64 only. By default each of its two fastest paths, forced by its
// flags: each call names its path, so both share one process and one run.
// Its AVX-512 path uses byte permutes (VBMI): forced on a processor without
// them, it stops the process on an illegal instruction, so it is measured
// only where it runs.
// Left to choose (flags 0) it keeps the path of its last call, so its own
// choice is measured alone: PEER_BASE64_FLAGS=n runs it with flags n only
// (0: its own choice, the AVX2 path on these machines).
struct PeerPath {
  std::string name;
  int flags;
};

std::vector<PeerPath> peer_paths() {
  const char *text = std::getenv("PEER_BASE64_FLAGS");
  if (text != nullptr) return {{"peer", std::atoi(text)}};
  std::vector<PeerPath> paths{{"peer_avx2", BASE64_FORCE_AVX2}};
  if (__builtin_cpu_supports("avx512vbmi")) paths.push_back({"peer_avx512", BASE64_FORCE_AVX512});
  return paths;
}

void run_peer_base64(benchmark::State &state, Op op, int flags) {
  time_conversion(state, op, [op, flags](Buffers &b, size_t *len) {
    if (op == base64_encode)
      ::base64_encode(b.in.data(), b.in.size(), b.out.data(), len, flags);
    else
      ::base64_decode(b.in.data(), b.in.size(), b.out.data(), len, flags);
  });
}
#endif

template <class F>
void add(const std::string &name, F f) {
  auto *bm = benchmark::RegisterBenchmark(name.c_str(), f);
  for (int64_t size : kSizes) bm->Arg(size);
}

int register_all() {
  add("memcpy", run_memcpy);
  for (int op = 0; op < 4; ++op) {
    std::string prefix = std::string(kOpNames[op]) + "/";
    for (const Kernels *k : kivconv::supported_kernels())
      add(prefix + "kiv_" + k->name,
          [k, op](benchmark::State &s) { run_kernels(s, k, static_cast<Op>(op)); });
    add(prefix + "kiv_export", [op](benchmark::State &s) { run_export(s, static_cast<Op>(op)); });
#ifdef KIV_BENCH_OPENSSL
    add(prefix + "openssl", [op](benchmark::State &s) { run_openssl(s, static_cast<Op>(op)); });
#endif
#ifdef KIV_BENCH_SODIUM
    add(prefix + "libsodium", [op](benchmark::State &s) { run_sodium(s, static_cast<Op>(op)); });
#endif
#ifdef KIV_BENCH_PEER_BASE64
    if (op == base64_encode || op == base64_decode)
      for (const PeerPath &path : peer_paths())
        add(prefix + path.name, [op, flags = path.flags](benchmark::State &s) {
          run_peer_base64(s, static_cast<Op>(op), flags);
        });
#endif
  }
  return 0;
}

const int registered = register_all();

}  // namespace
