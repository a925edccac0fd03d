// kvgpseng: the GPS engine program.
#include <string>

#include "engine/engine_main.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // The engine is steered by its whole command line, as one text.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return kvgps::RunEngine(kvgps::ToUtf16(line));
}
