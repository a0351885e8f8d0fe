// The address bar without a display: normalisation, history rules, matching,
// the key table and the submission paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/address_bar_model.h"

namespace vandrel::shell {
namespace {

using Strings = std::vector<std::string>;

TEST(NormalizeAddress, TrimsAndAddsTheSchemeOnlyWhenTheTextLacksLowerCaseHttp) {
  struct Case {
    const char* typed;
    const char* submitted;  // nullptr: nothing is submitted
  };
  const Case cases[] = {
      {"  \t127.0.0.1:8080/main \n ", "http://127.0.0.1:8080/main"},
      {"https://example.org/a", "https://example.org/a"},
      {"http://example.org", "http://example.org"},
      {"HTTP://x", "http://HTTP://x"},
      {"Http://x", "http://Http://x"},
      {"httpfoo", "httpfoo"},
      {"localhost:3000", "http://localhost:3000"},
      {"\xC2\xA0" "example.org\xE3\x80\x80", "http://example.org"},  // no-break and ideographic spaces
      {"", nullptr},
      {"   \t\n", nullptr},
      {"\xC2\xA0", nullptr},
  };
  // The cases run in one loop, so each failure message quotes its typed text, which keeps leading
  // and trailing whitespace visible.
  for (const Case& c : cases) {
    auto result = normalizeAddress(c.typed);
    if (c.submitted) {
      // ASSERT rather than EXPECT stops the case before an empty optional is dereferenced.
      ASSERT_TRUE(result.has_value()) << '"' << c.typed << '"';
      EXPECT_EQ(*result, c.submitted) << '"' << c.typed << '"';
    } else {
      EXPECT_FALSE(result.has_value()) << '"' << c.typed << '"';
    }
  }
}

// Repeats are compared exactly and moved to the end, and the history holds at most ten addresses.
TEST(HistoryWithAddress, RepeatMovesToTheEndAndTheEleventhDropsTheOldest) {
  EXPECT_EQ(historyWithAddress({"a", "b", "c"}, "a"), (Strings{"b", "c", "a"}));
  EXPECT_EQ(historyWithAddress({"a", "b", "c"}, "c"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(historyWithAddress({"a", "b"}, "A"), (Strings{"a", "b", "A"}));  // exact comparison
  EXPECT_EQ(historyWithAddress({}, "x"), (Strings{"x"}));

  Strings ten;
  // With u0 to u9 stored, adding "new" drops the oldest, leaving u1 to u9 followed by new.
  for (int i = 0; i < 10; ++i) ten.push_back("u" + std::to_string(i));
  Strings eleven = historyWithAddress(ten, "new");
  ASSERT_EQ(eleven.size(), 10u);
  EXPECT_EQ(eleven.front(), "u1");
  EXPECT_EQ(eleven.back(), "new");
  // A repeat inside a full history keeps all ten.
  EXPECT_EQ(historyWithAddress(ten, "u0").size(), 10u);
  EXPECT_EQ(historyWithAddress(ten, "u0").front(), "u1");

  // A stored list longer than the limit is cut to its last ten at the next submission.
  Strings twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("v" + std::to_string(i));
  // From v0 to v11, submitting v5 removes it (eleven left) and appends it (twelve). The last ten
  // then run from v2 to v11 without v5, ending with v5.
  Strings cut = historyWithAddress(twelve, "v5");
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(cut.front(), "v2");
  EXPECT_EQ(cut.back(), "v5");
}

// Matches come newest first, the reverse of stored order. Matching is a case-insensitive substring
// test, and an empty filter matches every address.
TEST(MatchHistory, MostRecentFirstAndCaseInsensitive) {
  const Strings history = {"http://alpha.test/Main", "http://beta.test", "https://ALPHA.test/x"};
  struct Case {
    const char* filter;
    Strings matches;
  };
  const Case cases[] = {
      {"", {"https://ALPHA.test/x", "http://beta.test", "http://alpha.test/Main"}},
      {"alpha", {"https://ALPHA.test/x", "http://alpha.test/Main"}},
      {"MAIN", {"http://alpha.test/Main"}},
      {"https", {"https://ALPHA.test/x"}},
      {"gamma", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(matchHistory(history, c.filter), c.matches) << c.filter;

  // Letters beyond ASCII fold as well.
  EXPECT_EQ(matchHistory({"http://münchen.test/ÄPFEL"}, "äpfel"), (Strings{"http://münchen.test/ÄPFEL"}));
}

// A model with its hooks recorded, as the view would drive it.
struct Bar {
  // These record what the model's hooks were asked to do. `field` stands for the entry's text.
  Strings submitted;
  Strings fieldTexts;
  int focusReleases = 0;
  int redraws = 0;
  std::string field;
  // The hooks run in this order: submit, set the field text, release the focus, redraw. Setting
  // the text feeds it back through type(), as a real entry reports its own change. Releasing the
  // focus reports the loss back to the model, as the view would.
  AddressBarModel model{AddressBarModel::Hooks{
      [this](const std::string& url) { submitted.push_back(url); },
      [this](const std::string& text) {
        fieldTexts.push_back(text);
        type(text);
      },
      [this] {
        ++focusReleases;
        model.focusChanged(false);
      },
      [this] { ++redraws; },
  }};

  // Mirrors a user edit: the field changes first, then the model hears of it.
  void type(const std::string& text) {
    field = text;
    model.textChanged(text);
  }
  // The view's path for one key press: the model first, the field only when
  // the key was passed on.
  bool press(AddressBarKey key) {
    // Enter that the model leaves alone reaches the field, which activates with its own text, as
    // the entry's activation would.
    bool consumed = model.handleKey(KeyAction::Press, key);
    if (!consumed && (key == AddressBarKey::Enter || key == AddressBarKey::KeypadEnter))
      model.fieldActivated(field);
    return consumed;
  }
};

// Three matches for "test": c, b, a (most recent first).
void prepare(Bar& bar) {
  // "test" matches the three .test addresses but not other.org, and lists them newest first.
  bar.model.setHistory({"http://a.test", "http://b.test", "http://c.test", "http://other.org"});
  bar.model.focusChanged(true);
  bar.type("test");
  ASSERT_EQ(bar.model.matches(), (Strings{"http://c.test", "http://b.test", "http://a.test"}));
}

TEST(AddressBarKeys, ArrowsMoveTheHighlightWithinItsBounds) {
  struct Case {
    int start;
    AddressBarKey key;
    int after;
  };
  const Case cases[] = {
      {-1, AddressBarKey::Down, 0}, {0, AddressBarKey::Down, 1}, {2, AddressBarKey::Down, 2},
      {-1, AddressBarKey::Up, -1},  {0, AddressBarKey::Up, -1},  {2, AddressBarKey::Up, 1},
  };
  for (const Case& c : cases) {
    Bar bar;
    prepare(bar);
    // Starting with no highlight, start+1 presses of Down reach index `start`; a start of -1 takes
    // none.
    for (int i = 0; i < c.start + 1; ++i) bar.model.handleKey(KeyAction::Press, AddressBarKey::Down);
    ASSERT_EQ(bar.model.highlightedIndex(), c.start);
    // A key repeat moves the highlight just as a press does. Down stops at the last row (2). Up
    // from row 0 clears the highlight to -1 and stays there.
    EXPECT_TRUE(bar.model.handleKey(KeyAction::Repeat, c.key)) << "arrows are consumed while there are matches";
    EXPECT_EQ(bar.model.highlightedIndex(), c.after) << "from " << c.start;
  }
}

TEST(AddressBarKeys, WithoutMatchesEveryKeyPassesThroughUntouched) {
  // With no matches, no key is consumed and no state changes. Escape here does not release the
  // focus.
  for (AddressBarKey key : {AddressBarKey::Down, AddressBarKey::Up, AddressBarKey::Escape, AddressBarKey::Other}) {
    Bar bar;
    bar.model.setHistory({"http://a.test"});
    bar.model.focusChanged(true);
    bar.type("nothing matches");
    ASSERT_TRUE(bar.model.matches().empty());
    EXPECT_FALSE(bar.model.handleKey(KeyAction::Press, key));
    EXPECT_EQ(bar.model.highlightedIndex(), -1);
    EXPECT_EQ(bar.focusReleases, 0) << "Escape without matches is the field's own business";
  }
  // Enter without matches reaches the field, which submits its text.
  Bar bar;
  // This bar has no history and no focus, so Enter falls through to the field, and "example.org"
  // is submitted normalised.
  bar.type("example.org");
  EXPECT_FALSE(bar.press(AddressBarKey::Enter));
  EXPECT_EQ(bar.submitted, (Strings{"http://example.org"}));
}

// After one Down the highlight is 0. Releases of every key leave it there and submit nothing.
TEST(AddressBarKeys, ReleasesAreNeverHandled) {
  Bar bar;
  prepare(bar);
  bar.model.handleKey(KeyAction::Press, AddressBarKey::Down);
  for (AddressBarKey key : {AddressBarKey::Down, AddressBarKey::Up, AddressBarKey::Enter, AddressBarKey::Escape,
                            AddressBarKey::Other}) {
    EXPECT_FALSE(bar.model.handleKey(KeyAction::Release, key));
    EXPECT_EQ(bar.model.highlightedIndex(), 0);
  }
  EXPECT_TRUE(bar.submitted.empty());
}

// Two Downs highlight row 1, b.test. The model consumes Enter, so press() skips the field's own
// activation and the row is submitted once. The row's text is written to the field, the focus is
// released, the highlight is cleared and the list is hidden.
TEST(AddressBarKeys, EnterWithAHighlightedRowSubmitsThatRowAndNotTheTypedText) {
  for (AddressBarKey enter : {AddressBarKey::Enter, AddressBarKey::KeypadEnter}) {
    Bar bar;
    prepare(bar);
    bar.press(AddressBarKey::Down);
    bar.press(AddressBarKey::Down);
    EXPECT_TRUE(bar.press(enter));
    EXPECT_EQ(bar.submitted, (Strings{"http://b.test"})) << "one submission, of the row";
    EXPECT_EQ(bar.field, "http://b.test");
    EXPECT_EQ(bar.focusReleases, 1);
    EXPECT_EQ(bar.model.highlightedIndex(), -1);
    EXPECT_FALSE(bar.model.matchListShown());
  }
}

TEST(AddressBarKeys, EnterWithoutAHighlightedRowSubmitsTheField) {
  Bar bar;
  prepare(bar);
  EXPECT_FALSE(bar.press(AddressBarKey::KeypadEnter));
  EXPECT_EQ(bar.submitted, (Strings{"http://test"}));
}

// An activation from the field while a row is highlighted submits nothing, so Enter on a row
// cannot also submit the typed text.
TEST(AddressBarKeys, TheFieldsOwnSubmissionWaitsWhileARowIsHighlighted) {
  Bar bar;
  prepare(bar);
  bar.model.handleKey(KeyAction::Press, AddressBarKey::Down);
  bar.model.fieldActivated(bar.field);
  EXPECT_TRUE(bar.submitted.empty());
}

// Escape is consumed while matches exist. It clears the highlight, releases the focus once and
// hides the list.
TEST(AddressBarKeys, EscapeDropsTheHighlightAndTheFocus) {
  Bar bar;
  prepare(bar);
  bar.press(AddressBarKey::Down);
  EXPECT_TRUE(bar.press(AddressBarKey::Escape));
  EXPECT_EQ(bar.model.highlightedIndex(), -1);
  EXPECT_EQ(bar.focusReleases, 1);
  EXPECT_FALSE(bar.model.matchListShown());
}

// Any other key passes to the field and drops the highlight. "test/" then matches nothing, because
// no stored address contains it, and "b.t" matches b.test alone.
TEST(AddressBarKeys, TypingAfterChoosingARowDropsTheHighlightAndRematches) {
  Bar bar;
  prepare(bar);
  bar.press(AddressBarKey::Down);
  EXPECT_FALSE(bar.press(AddressBarKey::Other)) << "other keys reach the field";
  EXPECT_EQ(bar.model.highlightedIndex(), -1);
  bar.type("test/");  // the field's text changed with that key
  EXPECT_TRUE(bar.model.matches().empty());
  bar.type("b.t");
  EXPECT_EQ(bar.model.matches(), (Strings{"http://b.test"}));
  EXPECT_EQ(bar.model.highlightedIndex(), -1);
}

// The list needs both focus and at least one match. An empty filter matches everything, so gaining
// the focus is enough to show it.
TEST(AddressBarModel, TheMatchListShowsOnlyWithFocusAndMatches) {
  Bar bar;
  bar.model.setHistory({"http://a.test"});
  bar.type("");
  EXPECT_FALSE(bar.model.matchListShown()) << "no focus";
  bar.model.focusChanged(true);
  EXPECT_TRUE(bar.model.matchListShown());
  bar.type("zzz");
  EXPECT_FALSE(bar.model.matchListShown()) << "no matches";
  bar.type("");
  // Down highlights row 0; losing the focus must clear that highlight.
  bar.model.handleKey(KeyAction::Press, AddressBarKey::Down);
  bar.model.focusChanged(false);
  EXPECT_EQ(bar.model.highlightedIndex(), -1) << "losing the focus drops the highlight";
}

// Row 2 is a.test, the third match. The Go button trims and normalises its text and writes the
// result back to the field. An index past the matches is ignored.
TEST(AddressBarModel, GoButtonAndRowClickSubmit) {
  Bar bar;
  prepare(bar);
  bar.model.rowClicked(2);
  EXPECT_EQ(bar.submitted, (Strings{"http://a.test"}));
  bar.model.goPressed("  example.org/x ");
  EXPECT_EQ(bar.submitted, (Strings{"http://a.test", "http://example.org/x"}));
  EXPECT_EQ(bar.field, "http://example.org/x");
  bar.model.rowClicked(7);  // a row that is no longer there
  EXPECT_EQ(bar.submitted.size(), 2u);
}

// Blank text goes nowhere on either path. Nothing is submitted, the field keeps its spaces, and
// the focus stays in place.
TEST(AddressBarModel, BlankSubmissionChangesNothing) {
  Bar bar;
  bar.model.setHistory({"http://a.test"});
  bar.model.focusChanged(true);
  bar.type("   ");
  EXPECT_FALSE(bar.press(AddressBarKey::Enter));
  bar.model.goPressed("");
  EXPECT_TRUE(bar.submitted.empty());
  EXPECT_TRUE(bar.fieldTexts.empty());
  EXPECT_EQ(bar.field, "   ");
  EXPECT_EQ(bar.focusReleases, 0);
  EXPECT_TRUE(bar.model.fieldFocused());
}

}  // namespace
}  // namespace vandrel::shell
