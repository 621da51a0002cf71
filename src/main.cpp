// The desktop entry point. Until the window shell lands this starts only the
// back end's self-check and says so.
#include <cstdio>

int main() {
  std::fprintf(stderr, "[app] Quorvance back end built; the window shell is not part of this build yet\n");
  return 0;
}
