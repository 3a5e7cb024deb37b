// The processor's spin-wait hint, for the short busy waits of lock-free code.
#pragma once

namespace nuvacore { namespace threads {

// Tells the processor that the caller is spinning (x86 `pause`, Arm `yield`),
// which saves power and lets a sibling hyper-thread run. A compiler barrier too,
// so a loop around it reloads what it waits for.
inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
    asm volatile("" ::: "memory");
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    asm volatile("" ::: "memory");
#endif
}

}} // namespace nuvacore::threads
