// Developer outputs of the zone reader: an answer record printed to the log or
// appended to a file in the debug folder, and a glyph-template dump.
#pragma once
#include <cstdint>

struct MRDAnswerString {
  int32_t length;    // characters
  const char *text;  // no terminator
};

struct MRDAnswerList {
  MRDAnswerString *items;  // candidate readings
  int32_t count;           // entries of items
};

struct MRDAnswerName {
  int32_t partCount;       // entries of parts
  MRDAnswerString *parts;  // the name's parts in order
};

// Each field: its characters (no terminator), a flag 1 when read and checked,
// and the other readings considered.
template <int OptionalLength>
struct MRDAnswerFieldsT {
  char state[3];                   // issuing state code
  uint8_t stateValid;              // flag
  MRDAnswerList stateCands;        // other readings
  MRDAnswerName *names;            // holder's names
  int32_t nameCount;               // entries of names
  char docNumber[9];               // document number
  uint8_t docNumberValid;          // flag
  MRDAnswerList docNumberCands;    // other readings
  char nationality[3];             // nationality code
  uint8_t nationalityValid;        // flag
  MRDAnswerList nationalityCands;  // other readings
  char birth[6];                   // birth date, YYMMDD
  uint8_t birthValid;              // flag
  MRDAnswerList birthCands;        // other readings
  char sex;                        // 'M', 'F' or '<'
  uint8_t sexValid;                // flag
  char expiry[6];                  // expiry date, YYMMDD
  uint8_t expiryValid;             // flag
  MRDAnswerList expiryCands;       // other readings
  char optional[OptionalLength];   // optional data
  uint8_t optionalValid;           // flag
  MRDAnswerList optionalCands;     // other readings
  MRDAnswerList lineCands;         // readings of whole lines
};

struct MRDAnswer {
  int32_t formCode;               // MRD_FORM_*: which of the two below holds the answer
  MRDAnswerFieldsT<16> visa;      // visa fields
  MRDAnswerFieldsT<14> passport;  // passport fields
};

// Writes the answer of a passport or visa to the library log; 0.
int MRDPrintAnswer(const MRDAnswer *answer);
// Appends the passport answer to "AnswerOutput.txt" in the debug folder when one is set; 0.
int MRDWriteAnswerFile(const MRDAnswer *answer);
// Appends the template code of a glyph at sizes 15 to 26 to "Template.txt" in
// the debug folder; 0, or ERR_NOTSUPPORT when no folder is set or the file cannot be opened.
int MRDDumpTemplate(const uint8_t *glyph, int32_t width, int32_t height, int32_t index);
