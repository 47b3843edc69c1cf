// Stands in for quorvane.exe in the installer's test while the Windows
// program is not built: each start appends "started" and its arguments to
// the file that QV_STANDIN_LOG names, so the test sees the installer's
// relaunch after an update.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("QV_STANDIN_LOG");
  if (log == nullptr) return 0;
  std::FILE* f = std::fopen(log, "ab");
  if (f == nullptr) return 1;
  std::fputs("started", f);
  for (int i = 1; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
  std::fputc('\n', f);
  return std::fclose(f) == 0 ? 0 : 1;
}
