#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.h"
#include "services/native/reply.h"

namespace vandrel::bridge {

// The kinds an argument position may require.
enum class Kind { String, StringOrNull, Integer, Boolean, BooleanOrNull };

struct Position {
  Kind kind;
  // An optional position is read only when the array reaches it; otherwise
  // it counts as null. A null optional flag takes `defaultFlag`.
  bool optional = false;
  bool defaultFlag = false;
};

// The checked arguments, in position order, defaults applied.
using Arguments = std::vector<Json>;

struct CommandRow {
  const char* name;
  std::vector<Position> positions;
  std::function<void(Arguments&, Reply)> call;
};

// "a string", "an integer", "null"...: how a type mismatch names a value.
std::string describeKind(const Json& value);

// The sixteen commands of the page protocol, in their fixed order.
const std::vector<CommandRow>& commandTable();

// The row of that exact, case-sensitive name, or nullptr.
const CommandRow* findCommand(const std::string& name);

// A value of the wrong kind or a missing required position.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the row's positions from the envelope's array in ascending order,
// checking each kind; unread optional positions count as null and null
// optional flags take their default. Items beyond the row's positions are
// ignored. Values are moved out of the array, which may be large.
// Throws ArgumentError.
Arguments readArguments(const CommandRow& row, Json array);

// Finds the row by exact name, checks and reads the arguments, and starts the
// service with the reply. An unknown name, a value of the wrong kind or a
// missing position fails the reply; so does a service that throws.
void executeCommand(const std::string& command, Json arguments, Reply reply);

}  // namespace vandrel::bridge
