// qvx-tokenize TOKENIZER_JSON: reads a JSON array of texts on standard input
// and prints the token ids of each as a JSON array of arrays, for comparing
// the tokenizer with a reference implementation.
#include <iostream>
#include <iterator>
#include <string>

#include "qvx_index/tokenizer.h"
#include "util/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qvx-tokenize TOKENIZER_JSON < texts.json\n";
    return 2;
  }
  auto tok = qvx::qvx_index::Tokenizer::load(argv[1]);
  if (!tok.ok()) {
    std::cerr << tok.error() << "\n";
    return 1;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  qvx::json texts = qvx::json::parse(input);
  qvx::json out = qvx::json::array();
  for (const auto& t : texts) out.push_back((*tok)->encode(t.get<std::string>()));
  std::cout << out.dump() << "\n";
  return 0;
}
