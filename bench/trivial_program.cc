// The calculation programs of the benchmark runs: every start ends at once
// with status 0. Built without the C library where it can be, so a start
// costs only what the kernel takes and the starting program's own share of
// a run is not hidden behind the C library's set-up.
#if defined(SETCTL_BENCH_BARE) && defined(__x86_64__)
extern "C" [[noreturn]] void _start() {
  asm volatile("mov $231, %eax\n\txor %edi, %edi\n\tsyscall");  // exit_group(0)
  __builtin_unreachable();
}
#elif defined(SETCTL_BENCH_BARE) && defined(__aarch64__)
extern "C" [[noreturn]] void _start() {
  asm volatile("mov x0, #0\n\tmov x8, #94\n\tsvc #0");  // exit_group(0)
  __builtin_unreachable();
}
#else
int main() {
  return 0;
}
#endif
