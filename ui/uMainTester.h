#pragma once

#include "qiro/LibraryPage.h"
#include "ui/ReceivedTextDecoder.h"

#include <QByteArrayList>

#include <QMainWindow>
#include <QPointer>

#include <memory>

class ClientConnection;
class ClientSocket;
class LibraryReceiver;
class QComboBox;
class QiroLibrary;
class QAbstractButton;
class TextPane;

namespace Ui {
class TForm1;
}

// The main window: the direct page and the library page, their panes and the
// state the pages share. Handlers are named after the control and its event.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(const QiroLibrary &library, QWidget *parent = nullptr);
    ~TForm1() override;

    // The number the operating system knows this window by (the X11 window id).
    quint32 nativeHandle() const;

    // The direct connection announced by the socket; empty when there is none.
    QPointer<ClientConnection> activeConnection;
    // Messages received through the client library since the window was created.
    qint32 receivedCount = 0;
    // The server window's handle from its greeting; 0 when none is known.
    qint32 serviceWindow = 0;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void wireHandlers();
    void paneFull(const TextPane &pane);
    void FormCreate();
    void FormClose();

    // Direct page
    void btnConnectClick();
    void btnDisConnectClick();
    void btnClickHandler(QAbstractButton *sender);
    void SendManyDirect();
    void sockClientConnect(ClientConnection *connection);
    void sockClientDisconnect(ClientConnection *connection);
    void sockClientRead(ClientConnection *connection);
    void sockClientError(const QString &message);
    ClientConnection &requireConnection() const;

    // Library page
    void btnRegReceiveASClick();
    void btnDLLConnectClick();
    void btnConnectASClick();
    void btnStartServerClick();
    void btnDLLDiscoClick();
    void cbDebugChange();
    void btnDLLSetClientClick(QAbstractButton *sender);
    void btnDLLManyClick();
    void LibraryReceive(const QByteArrayList &messages);
    void lblSetFocusClick();
    static qint32 itemIndex(const QComboBox *box);

    // Pane tools
    void btnClearClick();
    void btnAddLineClick();
    void btnClipClick();
    void btnDLLClearClick();
    void btnDLLLineClick();
    void btnDLLClipboardClick();

    std::unique_ptr<Ui::TForm1> ui;
    ClientSocket *sockClient; // child of this
    ReceivedTextDecoder m_directDecoder;
    // The direct page's last read, as it came and decoded.
    QByteArray m_receivedBytes;
    QString m_receivedText;
    LibraryPage libraryPage;
    LibraryReceiver *libraryReceiver; // child of this
};
