/*
 * Keeps the address bar's state apart from its widgets. Free functions clean up the typed text,
 * update the history list and filter it, and AddressBarModel holds the history, the current
 * matches and the highlighted row. The view calls textChanged, focusChanged and handleKey as the
 * field reports events, and every path that submits ends in handleSubmit, which normalises the
 * text and calls the hooks in turn. History reads and writes go through SettingsStore::obtain,
 * whose callbacks may run later, so they reach the model only through the self_ token.
 */
#include "shell/address_bar_model.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "shell/settings_store.h"

namespace vandrel::shell {

namespace {

// White space as a person sees it: the ASCII blanks and the Unicode space
// characters (no-break space, the typographic spaces, the byte-order mark),
// which arrive when an address is pasted from a document or a web page.
bool isBlank(gunichar c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Trims the front first, then the back, one UTF-8 character at a time; a byte sequence that is not
// valid UTF-8 stops trimming at that end. Example: a no-break space, then "example.org", then a
// tab gives "example.org".
std::string_view trimBlanks(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isBlank(c)) break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    // Null means no character starts between begin and end; falling back to begin makes the check
    // below look at the first remaining character.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last) last = begin;
    gunichar c = g_utf8_get_char_validated(last, end - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isBlank(c)) break;
    end = last;
  }
  return std::string_view(begin, end - begin);
}

// Lower case for any script; bytes that are not UTF-8 keep their value and
// only ASCII letters are folded.
std::string lowerCase(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, so any other text takes the byte-wise ASCII path below.
  if (g_utf8_validate(text.data(), text.size(), nullptr)) {
    gchar* lower = g_utf8_strdown(text.data(), text.size());
    std::string result(lower);
    g_free(lower);
    return result;
  }
  std::string result(text);
  for (char& c : result) c = g_ascii_tolower(c);
  return result;
}

}  // namespace

std::optional<std::string> normalizeAddress(std::string_view text) {
  std::string_view trimmed = trimBlanks(text);
  if (trimmed.empty()) return std::nullopt;
  // Case-sensitive on purpose: "https://..." and "httpbin.org" stay as typed.
  if (trimmed.starts_with("http")) return std::string(trimmed);
  return "http://" + std::string(trimmed);
}

// Example with history [a, b, c] and address b: b is erased and appended, giving [a, c, b]. When a
// new address makes 11 entries, the oldest one at the front is erased so that 10 remain.
std::vector<std::string> historyWithAddress(std::vector<std::string> history, const std::string& address) {
  auto existing = std::find(history.begin(), history.end(), address);
  if (existing != history.end()) history.erase(existing);
  history.push_back(address);
  if (history.size() > kHistoryLimit) history.erase(history.begin(), history.end() - kHistoryLimit);
  return history;
}

// Walks the history from its end because it is stored oldest first, folding the case of each entry
// on every call; the result's order is the row order of the match list.
std::vector<std::string> matchHistory(const std::vector<std::string>& history, std::string_view filter) {
  std::string needle = lowerCase(filter);
  std::vector<std::string> matches;
  for (auto entry = history.rbegin(); entry != history.rend(); ++entry)
    if (lowerCase(*entry).find(needle) != std::string::npos) matches.push_back(*entry);
  return matches;
}

AddressBarModel::AddressBarModel(Hooks hooks)
    : hooks_(std::move(hooks)), self_(std::make_shared<AddressBarModel*>(this)) {}

// Clears the pointer that the token holds, so a callback that still locks the token sees null and
// returns.
AddressBarModel::~AddressBarModel() { *self_ = nullptr; }

void AddressBarModel::loadHistory() {
  std::weak_ptr<AddressBarModel*> weak = self_;
  SettingsStore::obtain([weak](SettingsStore* store, const std::string&) {
    auto self = weak.lock();
    // Nothing changes when the model is gone or the store could not be had.
    if (!self || !*self || !store) return;
    std::vector<std::string> history;
    try {
      history = store->getStringList(kHistoryKey).value_or(std::vector<std::string>{});
    } catch (const std::exception&) {
      // A stored value of another type reads like no history; the next
      // submission replaces it with a proper list.
    }
    (*self)->setHistory(std::move(history));
  });
}

void AddressBarModel::setHistory(std::vector<std::string> history) {
  history_ = std::move(history);
  if (hooks_.redraw) hooks_.redraw();
}

void AddressBarModel::saveUrl(const std::string& address) {
  std::weak_ptr<AddressBarModel*> weak = self_;
  SettingsStore::obtain([weak, address](SettingsStore* store, const std::string&) {
    auto self = weak.lock();
    if (!self || !*self || !store) return;
    AddressBarModel& model = **self;
    // The in-memory history changes only once the store is obtained; the same list is then written
    // back, oldest first.
    model.history_ = historyWithAddress(std::move(model.history_), address);
    store->setStringList(kHistoryKey, model.history_);
  });
}

void AddressBarModel::textChanged(std::string_view text) {
  matches_ = matchHistory(history_, text);
  // Row indices refer to the old matches, so any change of text drops the highlight.
  highlightedIndex_ = -1;
  if (hooks_.redraw) hooks_.redraw();
}

void AddressBarModel::focusChanged(bool focused) {
  fieldFocused_ = focused;
  // Losing focus also hides the match list, since matchListShown needs the focus.
  if (!focused) highlightedIndex_ = -1;
  if (hooks_.redraw) hooks_.redraw();
}

void AddressBarModel::setHighlightedIndex(int index) {
  if (index == highlightedIndex_) return;
  highlightedIndex_ = index;
  if (hooks_.redraw) hooks_.redraw();
}

bool AddressBarModel::rowIsHighlighted() const {
  return highlightedIndex_ >= 0 && static_cast<std::size_t>(highlightedIndex_) < matches_.size();
}

// Releases and an empty match list pass every key to the field. Example with three matches (last
// is 2): Down goes from -1 to 0 and stops at 2; Up goes from 0 to -1, meaning no row, which leaves
// the typed text to be submitted.
bool AddressBarModel::handleKey(KeyAction action, AddressBarKey key) {
  if (action == KeyAction::Release || matches_.empty()) return false;
  const int last = static_cast<int>(matches_.size()) - 1;
  switch (key) {
    case AddressBarKey::Down:
      setHighlightedIndex(std::clamp(highlightedIndex_ + 1, 0, last));
      return true;
    case AddressBarKey::Up:
      setHighlightedIndex(std::clamp(highlightedIndex_ - 1, -1, last));
      return true;
    case AddressBarKey::Enter:
    case AddressBarKey::KeypadEnter:
      if (rowIsHighlighted()) {
        handleSubmit(matches_[highlightedIndex_]);
        return true;
      }
      // Returning false lets Enter reach the field, whose activation submits the typed text
      // through fieldActivated.
      setHighlightedIndex(-1);
      return false;
    case AddressBarKey::Escape:
      setHighlightedIndex(-1);
      if (hooks_.releaseFocus) hooks_.releaseFocus();
      return true;
    case AddressBarKey::Other:
      setHighlightedIndex(-1);
      return false;
  }
  return false;
}

void AddressBarModel::fieldActivated(std::string_view fieldText) {
  // handleKey submits a highlighted row on Enter; skipping here keeps one Enter from also
  // submitting the field's text.
  if (!rowIsHighlighted()) handleSubmit(fieldText);
}

void AddressBarModel::goPressed(std::string_view fieldText) { handleSubmit(fieldText); }

void AddressBarModel::rowClicked(std::size_t index) {
  // Indices beyond the current matches are ignored.
  if (index < matches_.size()) handleSubmit(std::string(matches_[index]));
}

bool AddressBarModel::handleSubmit(std::string_view text) {
  std::optional<std::string> address = normalizeAddress(text);
  if (!address) return false;
  // The hooks below may change matches_ (the field's text changes), so keep
  // our own copy of the address.
  const std::string url = *address;
  // The field shows the normalised address before the owner gets it; the save runs when the store
  // is obtained, and the field gives up the focus last.
  if (hooks_.setFieldText) hooks_.setFieldText(url);
  if (hooks_.submit) hooks_.submit(url);
  saveUrl(url);
  if (hooks_.releaseFocus) hooks_.releaseFocus();
  highlightedIndex_ = -1;
  if (hooks_.redraw) hooks_.redraw();
  return true;
}

}  // namespace vandrel::shell
