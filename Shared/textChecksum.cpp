#include "Shared/textChecksum.h"

#include <cstring>

namespace {

constexpr uint32_t kFeedbackBit = 11;
constexpr uint32_t kPolynomial = 0x539;

// Each byte enters as 16 bits, sign-extended, least significant bit first. The register keeps all
// 32 bits: the history above bit 11 is part of the value the console compares.
uint32_t feedByte(uint32_t reg, unsigned char byte) {
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(byte)));
  for (uint32_t bit = 0; bit < 16; ++bit) {
    const uint32_t feedback = ((bits >> bit) & 1u) ^ ((reg >> kFeedbackBit) & 1u);
    reg <<= 1;
    if (feedback) reg ^= kPolynomial;
  }
  return reg;
}

}  // namespace

uint32_t textChecksum(const char* text, uint32_t length) {
  if (text == nullptr) return 0;
  if (length == 0) length = static_cast<uint32_t>(std::strlen(text));
  uint32_t reg = 0;
  for (uint32_t i = 0; i < length; ++i) reg = feedByte(reg, static_cast<unsigned char>(text[i]));
  return reg;
}
