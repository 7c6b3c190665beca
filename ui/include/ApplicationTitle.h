#pragma once

// The application's title: its name to the desktop and the title of its error box.
inline constexpr char kApplicationTitle[] = "Halvane QIRO";
