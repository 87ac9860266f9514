// Developer outputs of the zone reader: an answer record printed to the log or
// appended to a file in the debug folder, and a glyph-template dump.
#pragma once
#include <cstdint>

struct MRDAnswerString {
  int32_t length;
  const char *text;  // no terminator
};

struct MRDAnswerList {
  MRDAnswerString *items;
  int32_t count;
};

struct MRDAnswerName {
  int32_t partCount;
  MRDAnswerString *parts;
};

template <int OptionalLength>
struct MRDAnswerFieldsT {
  char state[3];
  uint8_t stateValid;
  MRDAnswerList stateCands;
  MRDAnswerName *names;
  int32_t nameCount;
  char docNumber[9];
  uint8_t docNumberValid;
  MRDAnswerList docNumberCands;
  char nationality[3];
  uint8_t nationalityValid;
  MRDAnswerList nationalityCands;
  char birth[6];
  uint8_t birthValid;
  MRDAnswerList birthCands;
  char sex;
  uint8_t sexValid;
  char expiry[6];
  uint8_t expiryValid;
  MRDAnswerList expiryCands;
  char optional[OptionalLength];
  uint8_t optionalValid;
  MRDAnswerList optionalCands;
  MRDAnswerList lineCands;
};

struct MRDAnswer {
  int32_t formCode;
  MRDAnswerFieldsT<16> visa;
  MRDAnswerFieldsT<14> passport;
};

// Writes the answer of a passport or visa to the library log; 0.
int MRDPrintAnswer(const MRDAnswer *answer);
// Appends the passport answer to "AnswerOutput.txt" in the debug folder when one is set; 0.
int MRDWriteAnswerFile(const MRDAnswer *answer);
// Appends the template code of a glyph at sizes 15 to 26 to "Template.txt" in
// the debug folder; 0, or ERR_NOTSUPPORT when no folder is set or the file cannot be opened.
int MRDDumpTemplate(const uint8_t *glyph, int32_t width, int32_t height, int32_t index);
