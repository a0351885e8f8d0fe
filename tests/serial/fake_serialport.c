/* A stand-in for libserialport, for tests: no serial device exists on a test
 * machine, and libserialport cannot open a pseudo-terminal. It exports the
 * same sp_* functions that the serial port writer loads, behaves as a script
 * tells it, and records every call.
 *
 *   FAKE_SERIALPORT_SCRIPT  file read again at each sp_get_port_by_name; one
 *                           rule per line:
 *                             <function> <return> [<error code> [<message>]]
 *                               the function returns <return>; a negative one
 *                               sets the last error to <error code> (default
 *                               0) and <message>
 *                             sp_nonblocking_write accept <n>
 *                               the write takes at most n bytes
 *                             delay <port name> <milliseconds>
 *                               the write on that port waits first
 *   FAKE_SERIALPORT_LOG     file to which each call appends one line, e.g.
 *                           "sp_open /dev/ttyX 3", "sp_nonblocking_write
 *                           /dev/ttyX 00ff41", "sp_free_port /dev/ttyX".
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct sp_port {
  char name[256];
};
struct sp_config {
  int baudrate;
};

#define MAX_RULES 32

struct rule {
  char function[64];
  int returned;
  int code;
  char message[128];
};

static struct rule rules[MAX_RULES];
static int ruleCount;
static long writeLimit = -1;
static char delayedPort[256];
static long delayMs;
static int lastCode;
static char lastMessage[128];

static void logCall(const char* format, ...) {
  const char* path = getenv("FAKE_SERIALPORT_LOG");
  if (!path) return;
  FILE* log = fopen(path, "a");
  if (!log) return;
  va_list args;
  va_start(args, format);
  vfprintf(log, format, args);
  va_end(args);
  fputc('\n', log);
  fclose(log);
}

static void readScript(void) {
  ruleCount = 0;
  writeLimit = -1;
  delayedPort[0] = '\0';
  delayMs = 0;
  const char* path = getenv("FAKE_SERIALPORT_SCRIPT");
  FILE* script = path ? fopen(path, "r") : NULL;
  if (!script) return;
  char line[512];
  while (fgets(line, sizeof line, script)) {
    line[strcspn(line, "\n")] = '\0';
    if (sscanf(line, "sp_nonblocking_write accept %ld", &writeLimit) == 1) continue;
    if (sscanf(line, "delay %255s %ld", delayedPort, &delayMs) == 2) continue;
    if (ruleCount == MAX_RULES) break;
    struct rule* r = &rules[ruleCount];
    memset(r, 0, sizeof *r);
    int consumed = 0;
    if (sscanf(line, "%63s %d %d %n", r->function, &r->returned, &r->code, &consumed) >= 2) {
      if (consumed > 0) snprintf(r->message, sizeof r->message, "%s", line + consumed);
      ++ruleCount;
    }
  }
  fclose(script);
}

/* The scripted return of a function, 0 when no rule names it. */
static int scripted(const char* function) {
  for (int i = 0; i < ruleCount; ++i) {
    if (strcmp(rules[i].function, function) != 0) continue;
    if (rules[i].returned < 0) {
      lastCode = rules[i].code;
      snprintf(lastMessage, sizeof lastMessage, "%s", rules[i].message);
    }
    return rules[i].returned;
  }
  return 0;
}

int sp_get_port_by_name(const char* name, struct sp_port** port) {
  readScript();
  logCall("sp_get_port_by_name %s", name);
  *port = NULL;
  int returned = scripted("sp_get_port_by_name");
  if (returned < 0) return returned;
  *port = calloc(1, sizeof **port);
  snprintf((*port)->name, sizeof (*port)->name, "%s", name);
  return 0;
}

void sp_free_port(struct sp_port* port) {
  logCall("sp_free_port %s", port ? port->name : "(null)");
  free(port);
}

int sp_open(struct sp_port* port, int mode) {
  logCall("sp_open %s %d", port ? port->name : "(null)", mode);
  return scripted("sp_open");
}

int sp_close(struct sp_port* port) {
  logCall("sp_close %s", port ? port->name : "(null)");
  return scripted("sp_close");
}

int sp_new_config(struct sp_config** config) {
  logCall("sp_new_config");
  *config = NULL;
  int returned = scripted("sp_new_config");
  if (returned < 0) return returned;
  *config = calloc(1, sizeof **config);
  (*config)->baudrate = -1;
  return 0;
}

#ifndef FAKE_WITHOUT_FREE_CONFIG
void sp_free_config(struct sp_config* config) {
  logCall("sp_free_config");
  free(config);
}
#endif

int sp_set_config_baudrate(struct sp_config* config, int baudrate) {
  logCall("sp_set_config_baudrate %d", baudrate);
  if (config) config->baudrate = baudrate;
  return scripted("sp_set_config_baudrate");
}

int sp_set_config(struct sp_port* port, const struct sp_config* config) {
  logCall("sp_set_config %s %d", port ? port->name : "(null)", config ? config->baudrate : -1);
  return scripted("sp_set_config");
}

int sp_nonblocking_write(struct sp_port* port, const void* buf, size_t count) {
  if (port && delayMs > 0 && strcmp(port->name, delayedPort) == 0) {
    struct timespec pause = {delayMs / 1000, (delayMs % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  size_t taken = count;
  if (writeLimit >= 0 && (size_t)writeLimit < count) taken = (size_t)writeLimit;
  char* hex = malloc(taken * 2 + 1);
  for (size_t i = 0; i < taken; ++i) sprintf(hex + 2 * i, "%02x", ((const unsigned char*)buf)[i]);
  hex[taken * 2] = '\0';
  logCall("sp_nonblocking_write %s %s", port ? port->name : "(null)", hex);
  free(hex);
  int returned = scripted("sp_nonblocking_write");
  return returned != 0 ? returned : (int)taken;
}

int sp_last_error_code(void) {
  logCall("sp_last_error_code");
  return lastCode;
}

char* sp_last_error_message(void) {
  logCall("sp_last_error_message");
  return strdup(lastMessage);
}

void sp_free_error_message(char* message) {
  logCall("sp_free_error_message");
  free(message);
}
