/*
 * Runs a handler and turns any exception that escapes it into an error box on the given window,
 * with text chosen by the exception's type.
 */
#include "HandlerGuard.h"

#include "MessageBoxes.h"
#include "QuilletError.h"

#include <QString>

#include <exception>
#include <new>

void runGuarded(QWidget *window, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const QuilletError &error) {
        MessageBoxes::showError(window, error.text());
    } catch (const std::bad_alloc &) {
        // Caught before std::exception, from which bad_alloc derives, so running out of memory
        // gets a fixed text rather than the text from what().
        MessageBoxes::showError(window, QStringLiteral("Out of memory"));
    } catch (const std::exception &error) {
        MessageBoxes::showError(window, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        MessageBoxes::showError(window, QStringLiteral("Unknown error"));
    }
}
