#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Fills a template that follows the classic one-argument format syntax:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// where the only valid directive is a string directive ("s" or "S") for the one
// argument; "%%" yields a single percent sign and every other byte is copied.
// Raises QuilletError with "Format '<directive>' invalid or incompatible with
// argument" or "No argument for format '<directive>'".
//
// The template comes from a file, so it is interpreted here byte by byte and
// never handed to printf or any other formatting function.
QByteArray formatWithOneString(QByteArrayView templateText, QByteArrayView argument);
