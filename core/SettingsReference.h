#pragma once
// The reference of every stored setting, for whoever writes a settings file
// by hand or reads one: each setting's stored name, type and default, taken
// from the settings tables themselves, with what it means and the values it
// takes. The settings reference of docs/ and of the manual page are made
// from it (scripts/update-settings-reference.sh), and a test keeps them so:
// a setting added to a table without its note, or a note whose setting is
// gone, fails it.
#include <span>
#include <string>
#include <vector>

namespace velmarod {

// What the tables cannot say about a setting. Literal values in the texts
// stand between backquotes.
struct SettingNote {
  const char* name;     // stored name, as in the tables
  const char* group;    // the heading it is listed under
  const char* range;    // the values it takes
  const char* meaning;  // what it does
  // The default of a setting whose default the loader works out; nullptr
  // for the others, whose default the table gives.
  const char* workedOutDefault = nullptr;
};

// Every note, in the order of the reference.
std::span<const SettingNote> SettingNotes();

// One line of the reference.
struct SettingReferenceLine {
  std::string name;
  std::string group;
  std::string type;          // "number" or "text"
  int typeCode = 0;          // the type as a settings file writes it: 4 or 1
  std::string defaultValue;  // literal values between backquotes
  std::string range;
  std::string meaning;
};

// The reference, in the notes' order: a line for each note whose name one of
// the tables holds, with the table's type and default.
std::vector<SettingReferenceLine> SettingsReference();

// The stored names of every setting of both tables that has no note, and of
// every note that no table holds.
std::vector<std::string> SettingsWithoutNote();
std::vector<std::string> NotesWithoutSetting();

// Whether name (compared without regard to case) is a switch: a setting
// whose note gives it `0` for off and `1` for on.
bool IsOnOffSetting(const std::string& name);
// The values the note of name (compared without regard to case) gives, as
// plain text, without the backquotes; "" for a name without a note.
std::string SettingValuesText(const std::string& name);

// The reference as the text between its marks in docs/ (Markdown) and in
// the manual page (roff).
std::string SettingsReferenceMarkdown();
std::string SettingsReferenceRoff();

}  // namespace velmarod
