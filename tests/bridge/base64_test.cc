#include "platform/base64.h"

#include <random>

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLengthRemainder) {
  std::mt19937 random(7);
  for (size_t length : {1, 2, 3, 254, 255, 256, 257, 4096, 4097, 4098}) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::string encoded = base64Encode(bytes);
    EXPECT_EQ(encoded.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64Decode(encoded), bytes) << "length " << length;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotStrictStandardBase64) {
  const char* invalid[] = {
      "A",         // length not a multiple of four
      "Zm9",       // missing padding
      "Zm9v\n",    // line break
      "Zm 9v",     // blank
      "Zm9v-_==",  // URL-safe alphabet
      "Zg=a",      // character after padding
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zm9v",  // padding in the middle
      "Zh==",      // bits below the padding not zero
      "Zm9=",      // bits below the padding not zero
      "Zm9v\xc3\xa9==",
  };
  for (const char* text : invalid) {
    EXPECT_THROW(base64Decode(text), Base64Error) << '"' << text << '"';
  }
}

TEST(Base64, ErrorNamesTheOffendingPosition) {
  try {
    base64Decode("Zm9vY!Fy");
    FAIL();
  } catch (const Base64Error& e) {
    EXPECT_NE(std::string(e.what()).find("position 5"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vandrel
