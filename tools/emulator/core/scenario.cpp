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

bool to_long(const std::string& s, long long* v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end) return false;
  *v = r;
  return true;
}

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
  for (size_t i = from; i < w.size(); ++i) {
    auto eq = w[i].find('=');
    if (eq == std::string::npos) flags->push_back(w[i]);
    else (*o)[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return true;
}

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
    else { *err = "unknown fault option " + kv.first; return false; }
    if (!ok) { *err = "bad value for " + kv.first; return false; }
  }
  bool needs_sheet = f->kind == FaultKind::Jam || f->kind == FaultKind::MultiFeed ||
                     f->kind == FaultKind::Skew || f->kind == FaultKind::Abort || f->kind == FaultKind::Stall ||
                     f->kind == FaultKind::MediaFail || f->kind == FaultKind::EmptyPage;
  bool placed = f->kind == FaultKind::MultiFeed || f->kind == FaultKind::Skew;
  if (f->on != FaultPlace::Read && !placed) { *err = "on= is for multifeed and skew"; return false; }
  if ((o.count("key") || o.count("code")) && f->kind != FaultKind::MediaFail) {
    *err = "key= and code= are for media-fail";
    return false;
  }
  // Sheet 0 names the media check before the first sheet; every other fault needs a sheet of paper.
  bool media = f->kind == FaultKind::MediaFail || f->on == FaultPlace::Media;
  if (needs_sheet && sheet_given && f->sheet == 0 && !media) { *err = "sheet=1 or later"; return false; }
  if (needs_sheet && !sheet_given) { *err = "fault needs sheet=N"; return false; }
  bool needs_cmd = f->kind == FaultKind::WrongCtrlId || f->kind == FaultKind::ShortReply ||
                   f->kind == FaultKind::BadStatus;
  if (needs_cmd && f->cmd == 0) { *err = "fault needs cmd=N"; return false; }
  return true;
}

bool valid_source(const std::string& s) {
  return s == "blank" || s == "gradient" || s == "gradient:v" || s == "pattern" || s.rfind("pattern:", 0) == 0 ||
         s.rfind("flat:", 0) == 0 ||
         s.rfind("skew:", 0) == 0 || s.rfind("file:", 0) == 0;
}

bool parse_line(const std::vector<std::string>& w, Scenario* s, std::string* err) {
  const std::string& k = w[0];
  auto need = [&](size_t n) {
    if (w.size() != n + 1) { *err = k + " takes " + std::to_string(n) + " value(s)"; return false; }
    return true;
  };
  if (k == "serial" || k == "vendor" || k == "model" || k == "firmware" || k == "log" || k == "greeting") {
    if (!need(1)) return false;
    std::string v = w[1];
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
  if (k == "usb-id") {
    int v, p;
    if (!need(2) || !to_int(w[1], &v, 0, 0xFFFF) || !to_int(w[2], &p, 0, 0xFFFF)) {
      *err = "usb-id VENDOR PRODUCT";
      return false;
    }
    s->usb_vendor = uint16_t(v);
    s->usb_product = uint16_t(p);
    return true;
  }
  if (k == "nvm-version") {
    if (!need(1) || !to_int(w[1], &s->nvm_version, 1, 2)) { *err = "nvm-version 1|2"; return false; }
    return true;
  }
  if (k == "nvm-readonly") { s->nvm_readonly = true; return need(0); }
  if (k == "imprinter") {
    if (!need(1) || (w[1] != "yes" && w[1] != "no")) { *err = "imprinter yes|no"; return false; }
    s->imprinter = w[1] == "yes";
    return true;
  }
  if (k == "duplex-mode") {
    if (w.size() < 2 || !to_int(w[1], &s->duplex_mode, 0, 7)) { *err = "duplex-mode 0..7"; return false; }
    if (w.size() == 4 && w[2] == "demux-lines" && to_int(w[3], &s->demux_lines, 1, 4096)) return true;
    if (w.size() == 2) return true;
    *err = "duplex-mode N [demux-lines L]";
    return false;
  }
  if (k == "calibration") {
    if (!need(1)) return false;
    if (w[1] == "none") s->calibration = false;
    else if (w[1] == "per-colour") s->calibration_per_colour = true;
    else if (w[1] != "single") { *err = "calibration none|single|per-colour"; return false; }
    return true;
  }
  if (k == "calibration-description") {
    std::map<std::string, std::string> o;
    std::vector<std::string> flags;
    split_opts(w, 1, &o, &flags);
    if (!flags.empty()) { *err = "calibration-description takes key=value options"; return false; }
    CalibrationSetup& c = s->cal;
    for (auto& kv : o) {
      bool ok;
      if (kv.first == "width") ok = to_int(kv.second, &c.width, 0, 0xFFFF);
      else if (kv.first == "sample") ok = to_int(kv.second, &c.sample, 0, 255);
      else if (kv.first == "lines") ok = to_int(kv.second, &c.lines, 0, 255);
      else if (kv.first == "byte8") ok = to_int(kv.second, &c.byte8, 0, 255);
      else if (kv.first == "flags") ok = to_int(kv.second, &c.flags, 0, 255);
      else if (kv.first == "targets") {
        std::stringstream ss(kv.second);
        std::string part;
        int i = 0;
        ok = true;
        while (ok && std::getline(ss, part, ',')) ok = i < 3 && to_int(part, &c.targets[i++], 0, 0xFFFF);
        ok = ok && i == 3;
      } else {
        *err = "unknown calibration-description option " + kv.first;
        return false;
      }
      if (!ok) { *err = "bad value for " + kv.first; return false; }
    }
    return true;
  }
  if (k == "calibration-samples") {
    if (w.size() >= 2 && w[1].rfind("file:", 0) == 0 && w.size() == 2) {
      s->cal.samples_file = w[1].substr(5);
      return true;
    }
    if (w.size() >= 2 && w[1] == "pattern") {
      s->cal.samples_file.clear();
      if (w.size() == 2) return true;
      if (w.size() == 3 && w[2].rfind("outliers=", 0) == 0 && to_int(w[2].substr(9), &s->cal.outliers, 0, 1000000))
        return true;
    }
    *err = "calibration-samples pattern [outliers=N] | file:PATH";
    return false;
  }
  if (k == "lamp") {
    if (w.size() == 3 && w[1] == "state" && to_int(w[2], &s->lamp_state, 0, 255)) return true;
    if (w.size() == 2 && w[1] == "ready") { s->lamp_state = 1; return true; }
    if (w.size() == 2 && w[1] == "off") { s->lamp_state = 0; return true; }
    if (w.size() == 3 && w[1] == "warming" && to_int(w[2], &s->lamp_warm_reads, 1, 1000)) {
      s->lamp_state = 2;
      return true;
    }
    *err = "lamp ready|off|warming N|state N";
    return false;
  }
  if (k == "calibration-loop") {
    std::map<std::string, std::string> o;
    std::vector<std::string> flags;
    split_opts(w, 1, &o, &flags);
    bool ok = flags.empty();
    for (auto& kv : o) {
      if (kv.first == "passes") ok = ok && to_int(kv.second, &s->cal_passes, 0, 1000);
      else if (kv.first == "busy") ok = ok && to_int(kv.second, &s->cal_busy, 0, 1000);
      else ok = false;
    }
    if (!ok) *err = "calibration-loop passes=N busy=M";
    return ok;
  }
  if (k == "raw-data") {
    if (w.size() == 2 && w[1].rfind("pixels=", 0) == 0 && to_int(w[1].substr(7), &s->raw_pixels, 1, 0xFFFF))
      return true;
    *err = "raw-data pixels=P";
    return false;
  }
  if (k == "lcd-selection") return need(1) && to_int(w[1], &s->lcd_selection, 0, 255);
  if (k == "plate") return need(1) && to_int(w[1], &s->plate_level, 0, 255);
  if (k == "plate-side") {
    std::map<std::string, std::string> o;
    std::vector<std::string> flags;
    split_opts(w, 1, &o, &flags);
    bool ok = flags.empty() && !o.empty();
    for (auto& kv : o) {
      ok = ok && (kv.first == "front" || kv.first == "rear") && valid_plate_pattern(kv.second);
      if (ok) (kv.first == "front" ? s->plate_front : s->plate_rear) = kv.second;
    }
    if (!ok) { *err = "plate-side front=PATTERN rear=PATTERN (flat:V, flat:R,G,B, gradient, framed:V, framed:R,G,B)"; return false; }
    return true;
  }
  if (k == "page-carry") {
    if (need(1) && w[1] == "auto") s->carry = Scenario::Carry::Auto;
    else if (w.size() == 2 && w[1] == "always") s->carry = Scenario::Carry::Always;
    else if (w.size() == 2 && w[1] == "never") s->carry = Scenario::Carry::Never;
    else { *err = "page-carry auto|always|never"; return false; }
    return true;
  }
  if (k == "read-delay") {
    if (!need(1) || !to_int(w[1], &s->read_delay_ms, 0, 60000)) { *err = "read-delay MS (0..60000)"; return false; }
    return true;
  }
  if (k == "jpeg-cache") {
    if (!need(1) || !to_int(w[1], &s->jpeg_cache, 0, 16)) { *err = "jpeg-cache N (0..16)"; return false; }
    return true;
  }
  if (k == "inquiry") {
    int off, val;
    if (!need(2) || !to_int(w[1], &off, 0, long(kInquiryLength) - 1) || !to_int(w[2], &val, 0, 255)) {
      *err = "inquiry OFFSET VALUE";
      return false;
    }
    s->inquiry_override[off] = uint8_t(val);
    return true;
  }
  if (k == "sheet") {
    SheetPlan sh;
    std::map<std::string, std::string> o;
    std::vector<std::string> flags;
    split_opts(w, 1, &o, &flags);
    if (!flags.empty()) { *err = "sheet takes key=value options"; return false; }
    int repeat = 1;
    for (auto& kv : o) {
      if (kv.first == "front" || kv.first == "rear" || kv.first == "ir" || kv.first == "uv") {
        if (!valid_source(kv.second)) { *err = "bad page source " + kv.second; return false; }
        PageSource& src = kv.first == "front" ? sh.front : kv.first == "rear" ? sh.rear : kv.first == "ir" ? sh.ir : sh.uv;
        src.text = kv.second;
      } else if (kv.first == "end") {
        if (!to_end(kv.second, &sh.end)) { *err = "end=eop|eof|eos|blank|none"; return false; }
        sh.end_set = true;
      } else if (kv.first == "height") {
        char* e = nullptr;
        sh.height_in = std::strtod(kv.second.c_str(), &e);
        if (*e || !(sh.height_in > 0 && sh.height_in <= 200)) { *err = "height in inches, 0..200"; return false; }
      } else if (kv.first == "repeat") {
        if (!to_int(kv.second, &repeat, 1, kMaxSheets)) { *err = "repeat=1.." + std::to_string(kMaxSheets); return false; }
      } else {
        *err = "unknown sheet option " + kv.first;
        return false;
      }
    }
    if (s->sheets.size() + size_t(repeat) > size_t(kMaxSheets)) { *err = "too many sheets"; return false; }
    for (int i = 0; i < repeat; ++i) s->sheets.push_back(sh);
    return true;
  }
  if (k == "flatbed") {
    if (!need(1) || !valid_source(w[1])) { *err = "flatbed SOURCE"; return false; }
    s->flatbed.text = w[1];
    return true;
  }
  if (k == "button") {
    ButtonReport b;
    std::map<std::string, std::string> o;
    std::vector<std::string> flags;
    split_opts(w, 1, &o, &flags);
    int v;
    for (auto& kv : o) {
      if (kv.first == "press" && to_int(kv.second, &v, 0, 255)) b.press = uint8_t(v);
      else if (kv.first == "func" && to_int(kv.second, &v, 0, 255)) b.func = uint8_t(v);
      else if (kv.first == "buttons") {
        std::stringstream ss(kv.second);
        std::string item;
        int i = 0;
        while (std::getline(ss, item, ',')) {
          if (i >= 5 || !to_int(item, &v, 0, 255)) { *err = "buttons=a,b,c,d,e"; return false; }
          b.index[i++] = uint8_t(v);
        }
      } else {
        *err = "button press=P buttons=a,b,c,d,e func=F";
        return false;
      }
    }
    if (!flags.empty() || s->buttons.size() >= 1000) { *err = "bad button line"; return false; }
    s->buttons.push_back(b);
    return true;
  }
  if (k == "fault") {
    Fault f{};
    if (!parse_fault(w, &f, err)) return false;
    if (s->faults.size() >= 1000) { *err = "too many faults"; return false; }
    s->faults.push_back(f);
    return true;
  }
  if (k == "printer-interface") { s->printer_interface = true; return need(0); }
  if (k == "printer-only") { s->printer_interface = s->printer_only = true; return need(0); }
  if (k == "usb-claimed") { s->usb_claimed = true; return need(0); }
  if (k == "usb-unconfigured") { s->usb_unconfigured = true; return need(0); }
  *err = "unknown directive " + k;
  return false;
}

}  // namespace

bool parse_scenario(const std::string& text, Scenario* out, std::string* error) {
  Scenario s;
  std::stringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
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
  std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  auto resolve = [&](PageSource& src) {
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
