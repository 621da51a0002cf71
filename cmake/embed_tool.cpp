// Writes a C++ source holding files as string literals:
//   embed_tool OUT SYMBOL FILE [SYMBOL FILE]...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::fprintf(stderr, "usage: embed_tool OUT SYMBOL FILE...\n");
    return 2;
  }
  std::ostringstream out;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "embed_tool: cannot read %s\n", argv[i + 1]);
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string sym = argv[i];
    out << "extern const char " << sym << "[];\nextern const unsigned long " << sym << "_size;\n";
    out << "const char " << sym << "[] =\n\"";
    size_t col = 0;
    bool prev_octal = false;
    for (unsigned char c : data) {
      if (col > 100) { out << "\"\n\""; col = 0; prev_octal = false; }
      if (c == '\\') { out << "\\\\"; col += 2; prev_octal = false; }
      else if (c == '"') { out << "\\\""; col += 2; prev_octal = false; }
      else if (c == '\n') { out << "\\n\"\n\""; col = 0; prev_octal = false; }
      else if (c == '?') { out << "\\?"; col += 2; prev_octal = false; }  // no trigraphs
      else if (c >= 0x20 && c < 0x7f) {
        // A digit right after an octal escape would extend it.
        if (prev_octal && c >= '0' && c <= '7') { out << "\"\""; col += 2; }
        out << c; col += 1; prev_octal = false;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out << buf; col += 4; prev_octal = true;
      }
    }
    out << "\";\nconst unsigned long " << sym << "_size = " << data.size() << "UL;\n\n";
  }
  std::ofstream f(argv[1], std::ios::binary);
  f << out.str();
  return f ? 0 : 1;
}
