// What the processor running us can do, asked once. The image code's fast paths
// choose by it at run time; off x86 every answer is no and the plain paths run.
#pragma once

namespace vrk::cpu {

struct Features {
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512dq = false;
    bool avx512vbmi = false;
};

inline const Features& features() {
    static const Features found = [] {
        Features f;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.ssse3 = __builtin_cpu_supports("ssse3") != 0;
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.avx512f = __builtin_cpu_supports("avx512f") != 0;
        f.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
        f.avx512dq = __builtin_cpu_supports("avx512dq") != 0;
        f.avx512vbmi = __builtin_cpu_supports("avx512vbmi") != 0;
#endif
        return f;
    }();
    return found;
}

}  // namespace vrk::cpu
