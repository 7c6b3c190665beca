#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Fills a template that follows the classic one-argument format syntax:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// where the only valid directive is a string directive ("s" or "S") for the one
// argument; "%%" yields a single percent sign and every other byte is copied.
// Raises QuilletError with "Format '<directive>' invalid or incompatible with
// argument" or "No argument for format '<directive>'".
//
// The template comes from a file, so it is interpreted here byte by byte and
// never handed to printf or any other formatting function.
//
// Each field is at most 64 KiB wide, but a template of many of them could
// still grow without end: the result is never longer than `maxBytes`. Once it
// would be, the filling stops there and gives nullopt; a directive error met
// before that point is raised as above.
std::optional<QByteArray> formatWithOneString(QByteArrayView templateText, QByteArrayView argument, qsizetype maxBytes);
