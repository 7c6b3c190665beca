#pragma once

// A tester who has just installed the package, or built it, has no ~/XMLDocs
// yet, and every action would answer "Cannot open file". At start, before
// anything that may refuse to start, the program sets out the sample documents
// that lie beside it (<bin>/../share/quillet/XMLDocs, installed with it, or in
// the build tree a link to the source tree's samples/XMLDocs) in a new
// ~/XMLDocs and says so on standard error. It never writes into anything that
// is already there, not even an empty folder, and does nothing where no
// samples lie beside it.
void provideSampleDocuments();
