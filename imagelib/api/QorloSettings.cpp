// Upload settings, read once by the first start and read by uploads on any thread.
#include <cstring>
#include <mutex>

#include "core/PMDebug.h"
#include "core/PMSettings.h"
#include "api/QorloManager.h"

namespace {

// The member defaults are also the reset state: a fresh Settings has no host and no token, so
// nothing is uploaded to a configured host.
struct Settings {
  char host[QORLO_HOST_MAX + 1] = "";   // upload host name; empty for none
  unsigned short port = QORLO_DEFAULT_PORT;  // TCP port
  char token[QORLO_TOKEN_LEN + 1] = "";  // access token; empty for none
  int timeoutMs = QORLO_DEFAULT_TIMEOUT_MS;  // time limit of one upload, ms
};

std::mutex g_mutex;
// Touched only under g_mutex. The getters copy values out, so no caller keeps a pointer into it
// while another thread replaces it.
Settings g_settings;

bool isToken(const char *t, int n) {
  if (n != QORLO_TOKEN_LEN) return false;
  for (int i = 0; i < n; ++i)
    if (!((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'))) return false;
  return true;
}

// length carries the room in and, when the result is 0, the length of the text out; callers use it
// only in that case.
long readText(const char *key, char *out, int room, int *length) {
  *length = room;
  return ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, key, out, length, 's');
}

}  // namespace

void QorloResetSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = Settings{};
}

void QorloReadSettings() {
  // Filled without the lock and published in one assignment at the end, so an upload on another
  // thread sees the old or the new set and does not wait for file reading. A key that is missing
  // now falls back to its default, not to the value read before.
  Settings s;
  // Room beyond the limits, so that an overlong value is seen as such, not cut.
  char text[512];
  int n = 0;
  if (readText("UploadHost", text, sizeof text, &n) == 0) {
    if (n <= QORLO_HOST_MAX)
      memcpy(s.host, text, static_cast<size_t>(n) + 1);
    else
      QORLO_LOG("UploadHost longer than %d characters is ignored\n", QORLO_HOST_MAX);
  }
  int32_t value = 0;
  int size = sizeof value;
  if (ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, "UploadPort", &value, &size, 'i') == 0) {
    if (value >= 1 && value <= 65535)
      s.port = static_cast<unsigned short>(value);
    else
      QORLO_LOG("UploadPort %d is out of range; %d is used\n", value, QORLO_DEFAULT_PORT);
  }
  if (readText("UploadToken", text, sizeof text, &n) == 0) {
    if (isToken(text, n))
      memcpy(s.token, text, QORLO_TOKEN_LEN + 1);
    else
      QORLO_LOG("UploadToken refused: not %d lower-case hexadecimal digits\n", QORLO_TOKEN_LEN);
  }
  // The buffer last held the token text, so it is cleared whether or not the token was accepted.
  memset(text, 0, sizeof text);
  size = sizeof value;
  if (ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, "UploadTimeoutMs", &value, &size, 'i') == 0) {
    // Unlike the port, which falls back to its default, a time limit out of range moves to the
    // nearest bound: 50 becomes 100 and 90000 becomes 60000.
    s.timeoutMs = value < QORLO_TIMEOUT_MIN_MS ? QORLO_TIMEOUT_MIN_MS
                  : value > QORLO_TIMEOUT_MAX_MS ? QORLO_TIMEOUT_MAX_MS
                                                 : value;
  }
  // Shows only whether a token is set, never its text.
  QORLO_LOG("Upload settings: host %s, port %u, token %s, time limit %d ms\n", s.host[0] ? s.host : "(none)",
            static_cast<unsigned>(s.port), s.token[0] ? "set" : "none", s.timeoutMs);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = s;
}

bool QorloConfiguredHost(char *host, size_t size, unsigned short *port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings.host[0] || size == 0) return false;
  const size_t n = strnlen(g_settings.host, sizeof g_settings.host);
  // A host that does not fit is refused and not cut, since a shortened name could be another
  // machine; host and port are then left untouched.
  if (n >= size) return false;
  memcpy(host, g_settings.host, n + 1);
  if (port) *port = g_settings.port;
  return true;
}

int QorloTimeoutMs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings.timeoutMs;
}

bool QorloToken(char *out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_settings.token[0]) return false;
  memcpy(out, g_settings.token, QORLO_TOKEN_LEN + 1);
  return true;
}
