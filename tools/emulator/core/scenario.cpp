/*
 * Turns scenario text into a Scenario, one directive per line. load_scenario reads a file and
 * passes its text to parse_scenario, which strips comments, splits lines into words and has
 * parse_line look the first word up in kDirectives. The handler found there checks the words and
 * writes into a Scenario local to parse_scenario, so the caller's object changes only after the
 * last line has passed. Two steps wait for the whole text: the page-end default of duplex mode 6,
 * and the rebasing of relative page files, which needs the path that load_scenario holds.
 */
#include "scenario.h"

#include "plate.h"
#include "records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvemu {

// Sheets a feeder holds: enough for a thousand cancelled jobs, each of which a fast
// device may feed a dozen or more small sheets ahead before the cancel reaches it.
constexpr int kMaxSheets = 100000;
namespace {

// Base 0 lets a value be decimal, hex or octal: 0x10 gives 16 and 010 gives 8. The whole string
// must be consumed, so 12ab fails, and *v is written only on success.
bool to_long(const std::string& s, long long* v) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end) return false;
  *v = r;
  return true;
}

// The range is tested while the number is still a long long, so a value too large for int is
// refused instead of being cut down. Callers must pass bounds that fit in int. On failure *v keeps
// its old value, which is why handlers can point it straight at a field that holds a default.
bool to_int(const std::string& s, int* v, long long lo, long long hi) {
  long long r;
  if (!to_long(s, &r) || r < lo || r > hi) return false;
  *v = int(r);
  return true;
}

bool to_end(const std::string& s, PageEnd* e) {
  if (s == "eop") *e = PageEnd::Eop;
  else if (s == "eof") *e = PageEnd::Eof;
  else if (s == "eos") *e = PageEnd::Eos;
  else if (s == "blank") *e = PageEnd::Blank;
  else if (s == "none") *e = PageEnd::None;
  else return false;
  return true;
}

// key=value options after the directive word.
bool split_opts(const std::vector<std::string>& w, size_t from, std::map<std::string, std::string>* o,
                std::vector<std::string>* flags) {
  // Splits at the first '=', so a=b=c gives key a and value b=c. A repeated key keeps its last
  // value. The map hands options back in alphabetical order, not line order, so checks that depend
  // on two options must wait until all of them are read.
  for (size_t i = from; i < w.size(); ++i) {
    auto eq = w[i].find('=');
    if (eq == std::string::npos) flags->push_back(w[i]);
    else (*o)[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return true;
}

// Works in two passes: first each option is checked by itself and stored, then combinations are
// checked against the fault kind. The second pass cannot be merged into the first, because the
// options arrive sorted by key and code= is seen before sheet=.
bool parse_fault(const std::vector<std::string>& w, Fault* f, std::string* err) {
  static const std::map<std::string, FaultKind> kinds = {
      {"busy", FaultKind::Busy},         {"no-paper", FaultKind::NoPaper},
      {"jam", FaultKind::Jam},           {"multifeed", FaultKind::MultiFeed},
      {"skew", FaultKind::Skew},         {"abort", FaultKind::Abort},
      {"stall", FaultKind::Stall},       {"wrong-ctrl-id", FaultKind::WrongCtrlId},
      {"short-reply", FaultKind::ShortReply}, {"bad-status", FaultKind::BadStatus},
      {"media-fail", FaultKind::MediaFail}, {"empty-page", FaultKind::EmptyPage}};
  if (w.size() < 2 || !kinds.count(w[1])) { *err = "unknown fault"; return false; }
  f->kind = kinds.at(w[1]);
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 2, &o, &flags);
  for (auto& fl : flags) {
    if (fl == "drop") f->drop = true;
    else { *err = "unknown fault flag " + fl; return false; }
  }
  // Kept apart from f->sheet because 0 is both the default and a value that may be given: a
  // missing sheet= and sheet=0 get different answers below.
  bool sheet_given = false;
  for (auto& kv : o) {
    bool ok = true;
    if (kv.first == "sheet") ok = sheet_given = to_int(kv.second, &f->sheet, 0, 1000000);
    else if (kv.first == "on") {
      if (kv.second == "read") f->on = FaultPlace::Read;
      else if (kv.second == "release") f->on = FaultPlace::Release;
      else if (kv.second == "media") f->on = FaultPlace::Media;
      else ok = false;
    } else if (kv.first == "key") ok = to_int(kv.second, &f->key, 0, 15);
    else if (kv.first == "code") ok = to_int(kv.second, &f->code, 0, 0xFFFF);
    else if (kv.first == "cmd") ok = to_int(kv.second, &f->cmd, 1, 2000000000);
    else if (kv.first == "count") ok = to_int(kv.second, &f->count, 1, 1000000);
    else if (kv.first == "ms") ok = to_int(kv.second, &f->ms, 0, 120000);
    else if (kv.first == "value") ok = to_int(kv.second, &f->value, 0, 255);
    else if (kv.first == "at") ok = to_long(kv.second, &f->at) && f->at >= 0;
    else if (kv.first == "side") {
      if (kv.second == "front") f->side = 0;
      else if (kv.second == "rear") f->side = 1;
      else ok = false;
    } else { *err = "unknown fault option " + kv.first; return false; }
    if (!ok) { *err = "bad value for " + kv.first; return false; }
  }
  // These kinds are tied to a sheet. The exchange faults further down are tied to a command number
  // instead, and busy and no-paper need neither.
  bool needs_sheet = f->kind == FaultKind::Jam || f->kind == FaultKind::MultiFeed ||
                     f->kind == FaultKind::Skew || f->kind == FaultKind::Abort || f->kind == FaultKind::Stall ||
                     f->kind == FaultKind::MediaFail || f->kind == FaultKind::EmptyPage;
  bool placed = f->kind == FaultKind::MultiFeed || f->kind == FaultKind::Skew;
  // Tests the stored place rather than the presence of on=, so on=read, being the default, passes
  // for every kind.
  if (f->on != FaultPlace::Read && !placed) { *err = "on= is for multifeed and skew"; return false; }
  if (o.count("side") && f->kind != FaultKind::EmptyPage) {
    *err = "side= is for empty-page";
    return false;
  }
  if ((o.count("key") || o.count("code")) && f->kind != FaultKind::MediaFail) {
    *err = "key= and code= are for media-fail";
    return false;
  }
  // Sheet 0 names the media check before the first sheet; every other fault needs a sheet of paper.
  bool media = f->kind == FaultKind::MediaFail || f->on == FaultPlace::Media;
  // For example, multifeed sheet=0 is refused, while multifeed sheet=0 on=media and media-fail
  // sheet=0 pass. The test on sheet_given leaves a missing sheet= to the next line and its own
  // message.
  if (needs_sheet && sheet_given && f->sheet == 0 && !media) { *err = "sheet=1 or later"; return false; }
  if (needs_sheet && !sheet_given) { *err = "fault needs sheet=N"; return false; }
  bool needs_cmd = f->kind == FaultKind::WrongCtrlId || f->kind == FaultKind::ShortReply ||
                   f->kind == FaultKind::BadStatus;
  // cmd= accepts 1 and up, so a 0 here can only mean that the option was not given.
  if (needs_cmd && f->cmd == 0) { *err = "fault needs cmd=N"; return false; }
  return true;
}

// Only the form of the source is matched. For pattern:, flat:, skew: and file: the text after the
// colon is not examined here.
bool valid_source(const std::string& s) {
  return s == "blank" || s == "gradient" || s == "gradient:v" || s == "pattern" || s.rfind("pattern:", 0) == 0 ||
         s.rfind("flat:", 0) == 0 ||
         s.rfind("skew:", 0) == 0 || s.rfind("file:", 0) == 0;
}

using Words = std::vector<std::string>;

// The directive takes exactly n values.
bool takes(const Words& w, size_t n, std::string* err) {
  if (w.size() != n + 1) { *err = w[0] + " takes " + std::to_string(n) + " value(s)"; return false; }
  return true;
}

// The texts the device reports about itself, and the emulator's log file.
bool parse_identity(const Words& w, Scenario* s, std::string* err) {
  // One handler serves six directives and tells them apart by this word. The last branch below
  // takes whatever is left as the greeting, so another name routed here in kDirectives needs its
  // own branch and, if 31 characters do not suit it, its own cap.
  const std::string& k = w[0];
  if (!takes(w, 1, err)) return false;
  std::string v = w[1];
  // Limits in characters: 23 for the serial, 4000 for the log path, 125 for the greeting and 31
  // for the rest. The value is a single word, so it cannot contain spaces.
  size_t cap = k == "serial" ? 23 : k == "log" ? 4000 : k == "greeting" ? 125 : 31;
  if (v.size() > cap) { *err = k + " too long"; return false; }
  if (k == "serial") s->serial = v;
  else if (k == "vendor") s->vendor = v;
  else if (k == "model") s->model = v;
  else if (k == "firmware") s->firmware = v;
  else if (k == "log") s->log_path = v;
  else s->greeting = v;
  return true;
}

bool parse_usb_id(const Words& w, Scenario* s, std::string* err) {
  int v, p;
  // takes comes first so that w[1] and w[2] exist when they are read. Its message is then replaced
  // by the usage text, a pattern many handlers here share.
  if (!takes(w, 2, err) || !to_int(w[1], &v, 0, 0xFFFF) || !to_int(w[2], &p, 0, 0xFFFF)) {
    *err = "usb-id VENDOR PRODUCT";
    return false;
  }
  s->usb_vendor = uint16_t(v);
  s->usb_product = uint16_t(p);
  return true;
}

bool parse_nvm_version(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || !to_int(w[1], &s->nvm_version, 1, 2)) { *err = "nvm-version 1|2"; return false; }
  return true;
}

bool parse_imprinter(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || (w[1] != "yes" && w[1] != "no")) { *err = "imprinter yes|no"; return false; }
  s->imprinter = w[1] == "yes";
  return true;
}

bool parse_duplex_mode(const Words& w, Scenario* s, std::string* err) {
  // The mode is stored before the rest of the line is checked. That does no harm on a refused
  // line, because parse_scenario then drops its whole Scenario.
  if (w.size() < 2 || !to_int(w[1], &s->duplex_mode, 0, 7)) { *err = "duplex-mode 0..7"; return false; }
  if (w.size() == 4 && w[2] == "demux-lines" && to_int(w[3], &s->demux_lines, 1, 4096)) return true;
  if (w.size() == 2) return true;
  *err = "duplex-mode N [demux-lines L]";
  return false;
}

bool parse_calibration(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err)) return false;
  // The values none and per-colour each change one field. The value single matches the defaults
  // and stores nothing.
  if (w[1] == "none") s->calibration = false;
  else if (w[1] == "per-colour") s->calibration_per_colour = true;
  else if (w[1] != "single") { *err = "calibration none|single|per-colour"; return false; }
  return true;
}

// targets=A,B,C: exactly three.
bool parse_calibration_targets(const std::string& text, CalibrationSetup* c) {
  std::stringstream ss(text);
  std::string part;
  // Counts the values stored. The test i < 3 runs before targets[i++] is touched, so a fourth
  // value stops the loop without writing past the array, and 1,2 ends with i at 2 and is refused.
  int i = 0;
  bool ok = true;
  while (ok && std::getline(ss, part, ',')) ok = i < 3 && to_int(part, &c->targets[i++], 0, 0xFFFF);
  return ok && i == 3;
}

bool parse_calibration_description(const Words& w, Scenario* s, std::string* err) {
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 1, &o, &flags);
  if (!flags.empty()) { *err = "calibration-description takes key=value options"; return false; }
  // Options are written straight into the scenario, so those left out keep their defaults. For
  // byte8 and flags that default is -1, which a line cannot give because their range starts at 0.
  CalibrationSetup& c = s->cal;
  for (auto& kv : o) {
    bool ok;
    if (kv.first == "width") ok = to_int(kv.second, &c.width, 0, 0xFFFF);
    else if (kv.first == "sample") ok = to_int(kv.second, &c.sample, 0, 255);
    else if (kv.first == "lines") ok = to_int(kv.second, &c.lines, 0, 255);
    else if (kv.first == "byte8") ok = to_int(kv.second, &c.byte8, 0, 255);
    else if (kv.first == "flags") ok = to_int(kv.second, &c.flags, 0, 255);
    else if (kv.first == "targets") ok = parse_calibration_targets(kv.second, &c);
    else {
      *err = "unknown calibration-description option " + kv.first;
      return false;
    }
    if (!ok) { *err = "bad value for " + kv.first; return false; }
  }
  return true;
}

bool parse_calibration_samples(const Words& w, Scenario* s, std::string* err) {
  // An empty samples_file stands for the pattern. The file: form fills it and the pattern form
  // clears it, so the later of two lines decides.
  if (w.size() >= 2 && w[1].rfind("file:", 0) == 0 && w.size() == 2) {
    s->cal.samples_file = w[1].substr(5);
    return true;
  }
  if (w.size() >= 2 && w[1] == "pattern") {
    s->cal.samples_file.clear();
    if (w.size() == 2) return true;
    // substr(9) skips the nine characters of "outliers=". With outliers=7 every seventh sample is
    // an outlier, and 0 means none.
    if (w.size() == 3 && w[2].rfind("outliers=", 0) == 0 && to_int(w[2].substr(9), &s->cal.outliers, 0, 1000000))
      return true;
  }
  *err = "calibration-samples pattern [outliers=N] | file:PATH";
  return false;
}

bool parse_lamp(const Words& w, Scenario* s, std::string* err) {
  if (w.size() == 3 && w[1] == "state" && to_int(w[2], &s->lamp_state, 0, 255)) return true;
  if (w.size() == 2 && w[1] == "ready") { s->lamp_state = 1; return true; }
  if (w.size() == 2 && w[1] == "off") { s->lamp_state = 0; return true; }
  // Warming needs two fields: lamp warming 3 stores 3 in lamp_warm_reads and then sets the state
  // to 2. A count that is out of range leaves both alone and falls through to the usage message.
  if (w.size() == 3 && w[1] == "warming" && to_int(w[2], &s->lamp_warm_reads, 1, 1000)) {
    s->lamp_state = 2;
    return true;
  }
  *err = "lamp ready|off|warming N|state N";
  return false;
}

bool parse_calibration_loop(const Words& w, Scenario* s, std::string* err) {
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 1, &o, &flags);
  // Failures gather in ok and are reported once after the loop, so a stray flag, an unknown key
  // and a bad number share one message.
  bool ok = flags.empty();
  for (auto& kv : o) {
    if (kv.first == "passes") ok = ok && to_int(kv.second, &s->cal_passes, 0, 1000);
    else if (kv.first == "busy") ok = ok && to_int(kv.second, &s->cal_busy, 0, 1000);
    else ok = false;
  }
  if (!ok) *err = "calibration-loop passes=N busy=M";
  return ok;
}

bool parse_raw_data(const Words& w, Scenario* s, std::string* err) {
  if (w.size() == 2 && w[1].rfind("pixels=", 0) == 0 && to_int(w[1].substr(7), &s->raw_pixels, 1, 0xFFFF))
    return true;
  *err = "raw-data pixels=P";
  return false;
}

bool parse_lcd_selection(const Words& w, Scenario* s, std::string* err) {
  // A number out of range leaves err empty, and parse_scenario then reports "bad value" in its
  // place. The plate directive works the same way.
  return takes(w, 1, err) && to_int(w[1], &s->lcd_selection, 0, 255);
}

bool parse_plate(const Words& w, Scenario* s, std::string* err) {
  return takes(w, 1, err) && to_int(w[1], &s->plate_level, 0, 255);
}

bool parse_plate_side(const Words& w, Scenario* s, std::string* err) {
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 1, &o, &flags);
  // At least one side must be named. Once ok turns false it stays false, so nothing more is stored
  // after the first bad option.
  bool ok = flags.empty() && !o.empty();
  for (auto& kv : o) {
    ok = ok && (kv.first == "front" || kv.first == "rear") && valid_plate_pattern(kv.second);
    if (ok) (kv.first == "front" ? s->plate_front : s->plate_rear) = kv.second;
  }
  if (!ok) { *err = "plate-side front=PATTERN rear=PATTERN (flat:V, flat:R,G,B, gradient, framed:V, framed:R,G,B)"; return false; }
  return true;
}

bool parse_page_carry(const Words& w, Scenario* s, std::string* err) {
  // takes writes a message when the count is wrong, but the other branches also require two words,
  // so such a line reaches the last branch and gets the usage text.
  if (takes(w, 1, err) && w[1] == "auto") s->carry = Scenario::Carry::Auto;
  else if (w.size() == 2 && w[1] == "always") s->carry = Scenario::Carry::Always;
  else if (w.size() == 2 && w[1] == "never") s->carry = Scenario::Carry::Never;
  else { *err = "page-carry auto|always|never"; return false; }
  return true;
}

bool parse_read_delay(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || !to_int(w[1], &s->read_delay_ms, 0, 60000)) { *err = "read-delay MS (0..60000)"; return false; }
  return true;
}

bool parse_link_settle(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || !to_int(w[1], &s->link_settle_ms, 0, 60000)) { *err = "link-settle MS (0..60000)"; return false; }
  return true;
}

bool parse_jpeg_cache(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || !to_int(w[1], &s->jpeg_cache, 0, 16)) { *err = "jpeg-cache N (0..16)"; return false; }
  return true;
}

bool parse_inquiry(const Words& w, Scenario* s, std::string* err) {
  int off, val;
  // Offsets run from 0 to 335, one less than kInquiryLength, so an override stays inside the
  // record. Two lines for the same offset leave the later value.
  if (!takes(w, 2, err) || !to_int(w[1], &off, 0, long(kInquiryLength) - 1) || !to_int(w[2], &val, 0, 255)) {
    *err = "inquiry OFFSET VALUE";
    return false;
  }
  s->inquiry_override[off] = uint8_t(val);
  return true;
}

// One key=value of a sheet line; repeat is the sheet's count.
bool parse_sheet_option(const std::string& key, const std::string& value, SheetPlan* sh, int* repeat,
                        std::string* err) {
  if (key == "front" || key == "rear" || key == "ir" || key == "uv") {
    if (!valid_source(value)) { *err = "bad page source " + value; return false; }
    PageSource& src = key == "front" ? sh->front : key == "rear" ? sh->rear : key == "ir" ? sh->ir : sh->uv;
    src.text = value;
  } else if (key == "end") {
    if (!to_end(value, &sh->end)) { *err = "end=eop|eof|eos|blank|none"; return false; }
    // Needed because end=eop stores the value that is already the default. parse_scenario uses
    // this mark to leave such a sheet alone in duplex mode 6.
    sh->end_set = true;
  } else if (key == "height") {
    char* e = nullptr;
    sh->height_in = std::strtod(value.c_str(), &e);
    // The range is written as a negated "inside" test so that NaN, which strtod accepts, is
    // refused too. An empty value reads as 0 and fails here as well.
    if (*e || !(sh->height_in > 0 && sh->height_in <= 200)) { *err = "height in inches, 0..200"; return false; }
  } else if (key == "repeat") {
    if (!to_int(value, repeat, 1, kMaxSheets)) { *err = "repeat=1.." + std::to_string(kMaxSheets); return false; }
  } else {
    *err = "unknown sheet option " + key;
    return false;
  }
  return true;
}

bool parse_sheet(const Words& w, Scenario* s, std::string* err) {
  SheetPlan sh;
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 1, &o, &flags);
  if (!flags.empty()) { *err = "sheet takes key=value options"; return false; }
  int repeat = 1;
  for (auto& kv : o)
    if (!parse_sheet_option(kv.first, kv.second, &sh, &repeat, err)) return false;
  // The limit holds for all sheet lines together: with 99999 sheets present, repeat=2 is refused.
  // It is tested before the loop so that no copies are made first.
  if (s->sheets.size() + size_t(repeat) > size_t(kMaxSheets)) { *err = "too many sheets"; return false; }
  // Each repeat is a full copy, so later code can treat the list position as the sheet number
  // without knowing about repeat.
  for (int i = 0; i < repeat; ++i) s->sheets.push_back(sh);
  return true;
}

bool parse_flatbed(const Words& w, Scenario* s, std::string* err) {
  if (!takes(w, 1, err) || !valid_source(w[1])) { *err = "flatbed SOURCE"; return false; }
  s->flatbed.text = w[1];
  return true;
}

// buttons=a,b,c,d,e: at most five.
bool parse_button_indexes(const std::string& text, ButtonReport* b, std::string* err) {
  std::stringstream ss(text);
  std::string item;
  int i = 0, v;
  // Places not given keep the 0 from ButtonReport, so buttons=7,8 yields 7,8,0,0,0. The count is
  // checked before the write because index holds five entries.
  while (std::getline(ss, item, ',')) {
    if (i >= 5 || !to_int(item, &v, 0, 255)) { *err = "buttons=a,b,c,d,e"; return false; }
    b->index[i++] = uint8_t(v);
  }
  return true;
}

bool parse_button(const Words& w, Scenario* s, std::string* err) {
  ButtonReport b;
  std::map<std::string, std::string> o;
  std::vector<std::string> flags;
  split_opts(w, 1, &o, &flags);
  int v;
  for (auto& kv : o) {
    // When the number is out of range the condition fails as a whole and control runs on to the
    // last branch, so press=300 gets the same usage message as an unknown key.
    if (kv.first == "press" && to_int(kv.second, &v, 0, 255)) b.press = uint8_t(v);
    else if (kv.first == "func" && to_int(kv.second, &v, 0, 255)) b.func = uint8_t(v);
    else if (kv.first == "buttons") {
      if (!parse_button_indexes(kv.second, &b, err)) return false;
    } else {
      *err = "button press=P buttons=a,b,c,d,e func=F";
      return false;
    }
  }
  if (!flags.empty() || s->buttons.size() >= 1000) { *err = "bad button line"; return false; }
  s->buttons.push_back(b);
  return true;
}

bool parse_fault_line(const Words& w, Scenario* s, std::string* err) {
  // The braces matter for kind, the one member without a default of its own. parse_fault fills it
  // before it reads it.
  Fault f{};
  if (!parse_fault(w, &f, err)) return false;
  if (s->faults.size() >= 1000) { *err = "too many faults"; return false; }
  s->faults.push_back(f);
  return true;
}

// The switches without a value: set, then the line checked.
bool parse_switch(const Words& w, Scenario* s, std::string* err) {
  // The last branch below takes any other name as usb-unconfigured, so a new switch in kDirectives
  // needs its own branch above it. The printer-only directive also turns on printer_interface.
  const std::string& k = w[0];
  if (k == "nvm-readonly") s->nvm_readonly = true;
  else if (k == "printer-interface") s->printer_interface = true;
  else if (k == "printer-only") s->printer_interface = s->printer_only = true;
  else if (k == "usb-claimed") s->usb_claimed = true;
  else s->usb_unconfigured = true;
  return takes(w, 0, err);
}

// A handler gets the whole line with the directive word in w[0], which lets several names share
// one function. It returns false to refuse the line and may leave err empty.
struct Directive {
  const char* name;
  bool (*parse)(const Words& w, Scenario* s, std::string* err);
};

// A directive is known only if it is listed here. Names must match exactly, including case, and
// are compared in turn.
const Directive kDirectives[] = {
    {"serial", parse_identity},
    {"vendor", parse_identity},
    {"model", parse_identity},
    {"firmware", parse_identity},
    {"log", parse_identity},
    {"greeting", parse_identity},
    {"usb-id", parse_usb_id},
    {"nvm-version", parse_nvm_version},
    {"nvm-readonly", parse_switch},
    {"imprinter", parse_imprinter},
    {"duplex-mode", parse_duplex_mode},
    {"calibration", parse_calibration},
    {"calibration-description", parse_calibration_description},
    {"calibration-samples", parse_calibration_samples},
    {"lamp", parse_lamp},
    {"calibration-loop", parse_calibration_loop},
    {"raw-data", parse_raw_data},
    {"lcd-selection", parse_lcd_selection},
    {"plate", parse_plate},
    {"plate-side", parse_plate_side},
    {"page-carry", parse_page_carry},
    {"read-delay", parse_read_delay},
    {"link-settle", parse_link_settle},
    {"jpeg-cache", parse_jpeg_cache},
    {"inquiry", parse_inquiry},
    {"sheet", parse_sheet},
    {"flatbed", parse_flatbed},
    {"button", parse_button},
    {"fault", parse_fault_line},
    {"printer-interface", parse_switch},
    {"printer-only", parse_switch},
    {"usb-claimed", parse_switch},
    {"usb-unconfigured", parse_switch},
};

// Reads w[0] unchecked, so the caller must skip empty lines first.
bool parse_line(const Words& w, Scenario* s, std::string* err) {
  for (const Directive& d : kDirectives)
    if (w[0] == d.name) return d.parse(w, s, err);
  *err = "unknown directive " + w[0];
  return false;
}

}  // namespace

bool parse_scenario(const std::string& text, Scenario* out, std::string* error) {
  // Lines fill this local object, and *out is assigned at the very end, so a refused text leaves
  // the caller's scenario as it was. It also means that directives missing from the text take
  // their defaults and not what *out held before.
  Scenario s;
  std::stringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number in a message matches the one an editor
    // shows.
    ++n;
    // A '#' starts a comment wherever it stands, even inside a word, so no value can contain one.
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::stringstream ls(line);
    std::vector<std::string> w;
    std::string t;
    while (ls >> t) w.push_back(t);
    if (w.empty()) continue;
    std::string err;
    if (!parse_line(w, &s, &err)) {
      if (error) *error = "line " + std::to_string(n) + ": " + (err.empty() ? "bad value" : err);
      return false;
    }
  }
  // Duplex mode 6 ends each side with end of file unless told otherwise.
  if (s.duplex_mode == 6)
    for (auto& sh : s.sheets)
      if (!sh.end_set) sh.end = PageEnd::Eof;
  *out = std::move(s);
  return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  // The last read usually comes up short and fails while still delivering bytes. The gcount test
  // keeps that tail, and the loop ends when a read brings nothing.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    text.append(buf, size_t(f.gcount()));
    if (text.size() > (1u << 20)) {
      if (error) *error = path + ": file too large";
      return false;
    }
  }
  if (!parse_scenario(text, out, error)) return false;
  // Page files named relative to the scenario file live beside it.
  auto slash = path.rfind('/');
  // Keeps the trailing slash: /tmp/a/job.scn gives /tmp/a/. A path without a slash gives an empty
  // base, and page names then stay relative to the working directory.
  std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  auto resolve = [&](PageSource& src) {
    // With the base /tmp/a/, file:page.pnm becomes file:/tmp/a/page.pnm. Absolute names and other
    // kinds of source stay as they are, and the size test comes before text[5] is read.
    if (src.text.rfind("file:", 0) == 0 && src.text.size() > 5 && src.text[5] != '/' && !base.empty())
      src.text = "file:" + base + src.text.substr(5);
  };
  for (auto& sh : out->sheets) {
    resolve(sh.front);
    resolve(sh.rear);
  }
  resolve(out->flatbed);
  return true;
}

}  // namespace qvemu
