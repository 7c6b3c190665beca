#pragma once

// A tester who has just installed the package has no ~/XMLDocs yet, and every
// action would answer "Cannot open file". At start, before anything that may
// refuse to start, the program sets out the sample documents installed beside
// it (<bin>/../share/quillet/XMLDocs) in a new ~/XMLDocs and says so on
// standard error. It never writes into anything that is already there, not
// even an empty folder, and does nothing where no samples are installed (the
// build tree, where `make run` sets them out).
void provideSampleDocuments();
