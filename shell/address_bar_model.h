#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::shell {

// The keys that the address bar's key handler tells apart; everything else is
// Other.
enum class AddressBarKey { Down, Up, Enter, KeypadEnter, Escape, Other };

// Key presses and auto-repeats are handled; releases always pass through.
enum class KeyAction { Press, Repeat, Release };

// The most addresses that the history keeps.
inline constexpr std::size_t kHistoryLimit = 10;

// The settings key of the address history (a list of strings, oldest first).
inline constexpr const char* kHistoryKey = "history";

// The address the user typed, as it is submitted: white space removed at both
// ends and "http://" put in front unless the text begins with the lower-case
// letters "http". Nothing for text that is blank.
std::optional<std::string> normalizeAddress(std::string_view text);

// The history after `address` is submitted: an equal entry (exact comparison)
// moves to the end, and only the last kHistoryLimit entries are kept.
std::vector<std::string> historyWithAddress(std::vector<std::string> history, const std::string& address);

// The entries of `history` whose lower-case form contains the lower-case
// `filter`, most recent first. An empty filter keeps every entry.
std::vector<std::string> matchHistory(const std::vector<std::string>& history, std::string_view filter);

// The address bar without its widgets: the history, the matches of the field's
// text, the row chosen with the arrow keys, the key table and the submission.
// The view feeds it the field's events and shows what it holds; the model
// reaches back through its hooks.
class AddressBarModel {
 public:
  struct Hooks {
    // The owner's submission handler; receives every submitted address.
    std::function<void(const std::string&)> submit;
    // Puts the submitted address into the field.
    std::function<void(const std::string&)> setFieldText;
    // Takes the keyboard focus away from the field.
    std::function<void()> releaseFocus;
    // The model changed what the view shows (matches, highlighted row).
    std::function<void()> redraw;
  };

  explicit AddressBarModel(Hooks hooks);
  ~AddressBarModel();
  AddressBarModel(const AddressBarModel&) = delete;
  AddressBarModel& operator=(const AddressBarModel&) = delete;

  // Reads the saved history from the settings store into memory; the history
  // stays as it is when the store cannot be had.
  void loadHistory();
  // Hands the model a history (oldest first), as the loader does.
  void setHistory(std::vector<std::string> history);

  // The field's text changed: recompute the matches and drop the highlight.
  void textChanged(std::string_view text);
  // The field gained or lost the keyboard focus.
  void focusChanged(bool focused);

  // The key table. Returns true when the key is consumed and must not reach
  // the field.
  bool handleKey(KeyAction action, AddressBarKey key);

  // The field's own submission (Enter that reached it): submits its text only
  // when no row is highlighted.
  void fieldActivated(std::string_view fieldText);
  // The go button submits the field's text.
  void goPressed(std::string_view fieldText);
  // A click on a row of the match list submits that row.
  void rowClicked(std::size_t index);

  // Normalises and submits `text`: the field shows the result, the owner gets
  // it, the history records it, and the field gives up the focus. Blank text
  // does nothing; returns whether anything was submitted.
  bool handleSubmit(std::string_view text);

  const std::vector<std::string>& history() const { return history_; }
  const std::vector<std::string>& matches() const { return matches_; }
  int highlightedIndex() const { return highlightedIndex_; }
  bool fieldFocused() const { return fieldFocused_; }
  // The match list is shown while the field has the focus and there are matches.
  bool matchListShown() const { return fieldFocused_ && !matches_.empty(); }

 private:
  void saveUrl(const std::string& address);
  void setHighlightedIndex(int index);
  bool rowIsHighlighted() const;

  Hooks hooks_;
  std::vector<std::string> history_;
  std::vector<std::string> matches_;
  int highlightedIndex_ = -1;
  bool fieldFocused_ = false;
  // Store look-ups finish later on the main loop; they check this token so that
  // they never reach a model that is gone.
  std::shared_ptr<AddressBarModel*> self_;
};

}  // namespace vandrel::shell
