/*
 * Builds one GGA sentence per index, varying the time field and latitude minutes with it, and
 * appends the checksum, the XOR of every character between '$' and '*'.
 */
#include "bench/common/gga_sentence.h"

#include <cstdio>

namespace kvgps::bench {

std::string GgaSentence(int index) {
  char body[128];
  snprintf(body, sizeof body, "GPGGA,%06d,5230.%03d,N,01320.000,E,1,08,0.9,40.0,M,46.9,M,,",
           120000 + index % 60, index % 1000);
  unsigned char sum = 0;
  for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
  char line[160];
  snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
  return line;
}

}  // namespace kvgps::bench
