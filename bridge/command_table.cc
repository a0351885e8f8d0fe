/*
 * Maps each page command name to the kinds of its argument positions and to the service it starts.
 * executeCommand finds a row by name, readArguments checks the envelope's array against the row's
 * positions, moving values out and filling in absent optional ones, and the row's call turns those
 * Json values into the service's parameters and passes on the reply. The table is built once on
 * first use and shared by every lookup. An unknown name or a bad argument fails the reply before
 * any service runs.
 */
#include "bridge/command_table.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "services/native/command_runner.h"
#include "services/native/files.h"
#include "services/native/listing.h"
#include "services/native/network.h"
#include "services/native/printing.h"
#include "services/native/serial_port.h"

namespace vandrel::bridge {
namespace {

// Strings are moved out: a file's content may be hundreds of megabytes.
std::string str(Json& v) { return std::move(v.get_ref<std::string&>()); }

// Null becomes nullopt and anything else has its string moved out. This is only reached for
// positions already checked as String or StringOrNull, so the get_ref inside str cannot meet
// another type.
std::optional<std::string> strOrNull(Json& v) {
  if (v.is_null()) return std::nullopt;
  return str(v);
}

// A number beyond the signed 64-bit range is still an integer to the page;
// it is clamped, and the service refuses it as out of range.
int64_t integer(const Json& v) {
  // Negative values and anything up to INT64_MAX are signed or fit, and are read directly. An
  // unsigned such as 18446744073709551615 becomes INT64_MAX, so it cannot wrap to a negative
  // number.
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return v.get<int64_t>();
}

bool flag(const Json& v) { return v.get<bool>(); }

// Required positions with no default. Optional positions are written inline in the table with
// their optional flag and default.
constexpr Position kString{Kind::String};
constexpr Position kInteger{Kind::Integer};
constexpr Position kBoolean{Kind::Boolean};
constexpr Position kStringOrNull{Kind::StringOrNull};

// Each lambda indexes a[i] without checks and calls str or flag directly. It can do this only
// because readArguments has already matched every kind and made the vector exactly as long as the
// row's positions. There are sixteen rows.
std::vector<CommandRow> buildTable() {
  using namespace vandrel;
  return {
      {"sendTCP", {kString, kInteger, kString, kInteger},
       [](Arguments& a, Reply r) { network::sendTCP(str(a[0]), integer(a[1]), str(a[2]), integer(a[3]), std::move(r)); }},
      {"sendUDP", {kString, kInteger, kString},
       [](Arguments& a, Reply r) { network::sendUDP(str(a[0]), integer(a[1]), str(a[2]), std::move(r)); }},
      {"readFile", {kString}, [](Arguments& a, Reply r) { files::readFile(str(a[0]), std::move(r)); }},
      {"deleteFile", {kString}, [](Arguments& a, Reply r) { files::deleteFile(str(a[0]), std::move(r)); }},
      {"fileExists", {kString}, [](Arguments& a, Reply r) { files::fileExists(str(a[0]), std::move(r)); }},
      {"makeDir", {kString}, [](Arguments& a, Reply r) { files::makeDir(str(a[0]), std::move(r)); }},
      {"moveFile", {kString, kString},
       [](Arguments& a, Reply r) { files::moveFile(str(a[0]), str(a[1]), std::move(r)); }},
      {"copyFile", {kString, kString},
       [](Arguments& a, Reply r) { files::copyFile(str(a[0]), str(a[1]), std::move(r)); }},
      {"listFiles", {kString, kBoolean},
       [](Arguments& a, Reply r) { listing::listFiles(str(a[0]), flag(a[1]), std::move(r)); }},
      {"writeFile",
       {kString, kString, {Kind::StringOrNull, true}, {Kind::BooleanOrNull, true, false}},
       [](Arguments& a, Reply r) {
         // a[2] may be null, either sent explicitly or absent, and then becomes nullopt. a[3] is
         // never null here, because readArguments has already replaced a null flag with false.
         files::writeFile(str(a[0]), str(a[1]), strOrNull(a[2]), flag(a[3]), std::move(r));
       }},
      {"getAvailablePrinters", {}, [](Arguments&, Reply r) { printing::getAvailablePrinters(std::move(r)); }},
      {"print", {kStringOrNull, kStringOrNull, kStringOrNull, kStringOrNull},
       [](Arguments& a, Reply r) {
         // All four positions accept null, but none is optional, so the array must still have four
         // items or the command fails as missing an argument.
         printing::print(strOrNull(a[0]), strOrNull(a[1]), strOrNull(a[2]), strOrNull(a[3]), std::move(r));
       }},
      {"runCommand", {kString, {Kind::StringOrNull, true}, {Kind::BooleanOrNull, true, true}},
       [](Arguments& a, Reply r) {
         // If the third item is absent or null, the flag arrives as true, which is this row's
         // default.
         command_runner::runCommand(str(a[0]), strOrNull(a[1]), flag(a[2]), std::move(r));
       }},
      {"writeToSocket", {kString, kInteger, kString, kString},
       [](Arguments& a, Reply r) {
         network::writeToSocket(str(a[0]), integer(a[1]), str(a[2]), str(a[3]), std::move(r));
       }},
      {"writeToComPort", {kString, kInteger, kString},
       [](Arguments& a, Reply r) {
         serial_port::writeToComPort(str(a[0]), integer(a[1]), str(a[2]), std::move(r));
       }},
      {"ping", {kString}, [](Arguments& a, Reply r) { network::ping(str(a[0]), std::move(r)); }},
  };
}

// Integer accepts both signed and unsigned JSON integers. A value written with a decimal point,
// such as 1.0, is a float and is refused.
bool hasKind(Kind kind, const Json& v) {
  switch (kind) {
    case Kind::String: return v.is_string();
    case Kind::StringOrNull: return v.is_string() || v.is_null();
    case Kind::Integer: return v.is_number_integer();
    case Kind::Boolean: return v.is_boolean();
    case Kind::BooleanOrNull: return v.is_boolean() || v.is_null();
  }
  // Reached only for a value outside the enum's five members.
  return false;
}

const char* expectedKind(Kind kind) {
  switch (kind) {
    case Kind::String: return "a string";
    case Kind::StringOrNull: return "a string or null";
    case Kind::Integer: return "an integer";
    case Kind::Boolean: return "a boolean";
    case Kind::BooleanOrNull: return "a boolean or null";
  }
  return "";
}

}  // namespace

// Example for writeFile with ["a","b"]: positions 0 and 1 are moved in, position 2 lies beyond the
// array and becomes null, and position 3 becomes null and then false. The result is
// ["a","b",null,false]. The loop is bounded by the row's positions, so surplus array items are
// never read.
Arguments readArguments(const CommandRow& row, Json array) {
  Arguments out;
  for (size_t i = 0; i < row.positions.size(); ++i) {
    const Position& position = row.positions[i];
    // A short array is an error only when the missing position is required. The message gives both
    // the index and the array length.
    if (i >= array.size()) {
      if (!position.optional)
        throw ArgumentError("Argument " + std::to_string(i) + " of " + row.name + " is missing: index " +
                            std::to_string(i) + " is out of range for an array of length " +
                            std::to_string(array.size()));
      out.emplace_back(nullptr);
    } else if (!hasKind(position.kind, array[i])) {
      throw ArgumentError("Argument " + std::to_string(i) + " of " + row.name + " must be " +
                          expectedKind(position.kind) + ", but it is " + describeKind(array[i]));
    } else {
      // Moving out leaves array[i] emptied, which is harmless because the array is this function's
      // own copy.
      out.push_back(std::move(array[i]));
    }
    // Runs after both branches that push a value, so an explicit null and an absent flag both get
    // the row's default.
    if (out.back().is_null() && position.kind == Kind::BooleanOrNull) out.back() = position.defaultFlag;
  }
  return out;
}

// Signed and unsigned integers share one wording, which matches how hasKind treats them. Any other
// value type, such as binary, falls to the default text.
std::string describeKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a decimal point or an exponent";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

const std::vector<CommandRow>& commandTable() {
  // A function-local static, so the table is built on the first call and its rows, and pointers to
  // them, live until the program ends.
  static const std::vector<CommandRow> table = buildTable();
  return table;
}

// A linear, case-sensitive scan over sixteen rows. The returned pointer points into the static
// table.
const CommandRow* findCommand(const std::string& name) {
  for (const CommandRow& row : commandTable())
    if (name == row.name) return &row;
  return nullptr;
}

// Order matters. The name is checked before the arguments are looked at, and the service starts
// only after every position has passed, so a failed reply never follows a started service.
void executeCommand(const std::string& command, Json arguments, Reply reply) {
  const CommandRow* row = findCommand(command);
  if (!row) {
    reply.fail("Unsupported operation: Unknown command: " + command);
    return;
  }
  Arguments values;
  try {
    values = readArguments(*row, std::move(arguments));
  } catch (const ArgumentError& e) {
    reply.fail(e.what());
    return;
  }
  // values lives only until this function returns, so a service must take what it needs during the
  // call; the lambdas do this by moving strings out with str.
  row->call(values, std::move(reply));
}

}  // namespace vandrel::bridge
