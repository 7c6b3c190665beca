#pragma once

#include "ui/ReceivedTextDecoder.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class ClientConnection;
class ClientSocket;
class QAbstractButton;

namespace Ui {
class TForm1;
}

// The main window: the direct page and the library page, their panes and the
// state the pages share. Handlers are named after the control and its event.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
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
    void closeEvent(QCloseEvent *event) override;

private:
    void wireHandlers();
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
};
