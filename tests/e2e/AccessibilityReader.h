#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Reads a running program's text box over AT-SPI, as a screen reader does: from
// the assistive-technology bus of a session bus, through the desktop's list of
// applications, with nothing of the program's own in between.
class AccessibilityReader {
public:
    AccessibilityReader();
    ~AccessibilityReader();
    AccessibilityReader(const AccessibilityReader &) = delete;
    AccessibilityReader &operator=(const AccessibilityReader &) = delete;

    // Connects to the session bus at `address` (once per process).
    bool connect(const QString &sessionBusAddress, QString &error);

    // Finds the object named `name` that has a text interface, in the
    // application of process `pid`, and reads that one from now on; waits for
    // it to appear as long as `programRuns` says the program runs.
    bool findText(qint64 pid, const QString &name, const std::function<bool()> &programRuns, QString &error);

    enum class Role { PushButton, PageTab, Notification };
    // Does the first action (press, switch) of the showing object named
    // `name` with that role in the application of process `pid`.
    bool press(qint64 pid, const QString &name, Role role, QString &error);

    int characterCount() const;
    QString text(int start, int end) const;
    struct Unit {
        QString text;
        int start = -1;
        int end = -1;
    };
    // The visual line that holds `offset`, as the tool's line granularity has it.
    Unit lineAt(int offset) const;
    int caret() const;
    // Where the character at `offset` is shown, in screen coordinates.
    QRect characterRect(int offset) const;
    // Selects [start, end) as a tool does for the user.
    bool select(int start, int end) const;
    bool setCaret(int offset) const;

    // The text object's selection (the first), or [-1, -1) when it has none.
    Unit selection() const;
    // The name of the showing object whose description is `description`, as a
    // screen reader announces a label; empty when there is none.
    QString nameOfDescribed(qint64 pid, const QString &description) const;
    // The name of the showing object with that role in process `pid`, as a
    // screen reader speaks a notification when it shows; empty when there is none.
    QString showingName(qint64 pid, Role role) const;
    // The name of the object that has the keyboard focus in process `pid`.
    QString focusedName(qint64 pid) const;
    // The text of the editable field that has the keyboard focus in process
    // `pid`, as a screen reader reads it; empty when no field has it.
    QString focusedFieldText(qint64 pid) const;

    // The column headers and the cells of the showing table (a list or tree
    // view) named `name` in process `pid`, row by row as a screen reader reads
    // them; empty when there is none.
    std::vector<QStringList> tableRows(qint64 pid, const QString &name) const;
    // The cells of that table's first selected row; empty when none is selected.
    QStringList selectedTableRow(qint64 pid, const QString &name) const;

    // Whether the application of process `pid` is on the desktop's list.
    bool isRegistered(qint64 pid) const;

    // From now on, hears of every change of text in any application, as a
    // screen reader registers for them; the changes arrive while the event
    // loop runs.
    struct TextChange {
        bool inserted = false;
        int offset = -1;
        int length = -1;
        QString text;
    };
    bool listenForTextChanges(QString &error);
    const std::vector<TextChange> &textChanges() const { return m_changes; }
    void forgetTextChanges() { m_changes.clear(); }

    // From now on, hears of every caret move and every change of a value (a
    // scroll bar's, say) in any application, in the order they were sent.
    struct Heard {
        enum Kind { CaretMoved, ValueChanged } kind;
        int role = -1;    // of the object that sent it (AtspiRole)
        double value = 0; // the caret's offset, or the object's value when heard
    };
    bool listenForCaretAndValues(QString &error);
    const std::vector<Heard> &heard() const { return m_heard; }
    void forgetHeard() { m_heard.clear(); }
    static int scrollBarRole();
    static int textRole();

private:
    struct Objects;
    struct Listener;
    std::unique_ptr<Objects> m_objects;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<Listener> m_caretAndValueListener;
    std::vector<TextChange> m_changes;
    std::vector<Heard> m_heard;
};
