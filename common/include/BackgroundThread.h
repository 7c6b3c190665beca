#pragma once

// Makes the calling thread one that yields to the window's: work that only
// prepares (memory made ready ahead, memory given back) should never take a
// core from the GUI thread while both want one.
void yieldToTheWindow();
