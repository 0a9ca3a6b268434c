#pragma once
// The one explicit start-up of the core services, in place of the order of
// static initialisation: it must run before any other code of the program.

namespace velmarod {

// Gives every setting its start value, empties the final report and the
// session log, fills the audio error-text table, empties the interface-text
// tables and reads the language file. Safe to call more than once: only the
// first call does the work.
void InitializeCoreServices();

}  // namespace velmarod
