#include "qiro/LibraryPage.h"

#include "app/QuilletError.h"
#include "documents/RequestDocuments.h"
#include "qiro/ForegroundWindow.h"
#include "qiro/LibraryReceiver.h"
#include "qiro/QiroLibrary.h"

namespace {

const char *fileOf(LibraryPage::Document document)
{
    switch (document) {
    case LibraryPage::Document::SetClientProps:
        return RequestDocuments::kSetClientProps;
    case LibraryPage::Document::ShowCatalog:
        return RequestDocuments::kShowCatalog;
    case LibraryPage::Document::ShowPnA:
        return RequestDocuments::kShowPnA;
    case LibraryPage::Document::CreateOrder:
        return RequestDocuments::kCreateOrder;
    case LibraryPage::Document::GetProdQuote:
        return RequestDocuments::kGetProdQuote;
    }
    return RequestDocuments::kShowCatalog;
}

QByteArray textOf(LibraryPage::Document document, quint32 ownHandle)
{
    if (document == LibraryPage::Document::SetClientProps)
        return FillClientProps(ownHandle);
    return LoadRequestDocument(RequestDocuments::path(fileOf(document)));
}

} // namespace

void LibraryPage::startStep()
{
    m_library.debugEnable(0);
}

void LibraryPage::stopStep()
{
    m_library.disconnect();
}

void LibraryPage::registerReceive()
{
    m_library.registerReceive(&LibraryReceiver::LibraryReceive);
}

bool LibraryPage::connect()
{
    registerReceive();
    return m_library.connect(kHost, kPort);
}

bool LibraryPage::connectWithAutoStart(qint32 mode)
{
    registerReceive();
    return m_library.connectWithAutoStart(kHost, kPort, mode);
}

bool LibraryPage::startServer()
{
    return m_library.startServer();
}

void LibraryPage::disconnect()
{
    m_library.disconnect();
}

void LibraryPage::debugChange(qint32 level)
{
    m_library.debugEnable(level);
}

void LibraryPage::sendDocument(Document document, quint32 ownHandle)
{
    if (!m_library.isConnected())
        return;
    m_library.debugWrite("..setting client properties..");
    sendText(textOf(document, ownHandle), fileOf(document));
}

void LibraryPage::SendManyViaLibrary(quint32 ownHandle)
{
    sendText(FillClientProps(ownHandle), RequestDocuments::kSetClientProps);
    sendText(LoadRequestDocument(RequestDocuments::path(RequestDocuments::kCreateOrder)),
             RequestDocuments::kCreateOrder);
}

void LibraryPage::sendText(const QByteArray &SendBuffer, const char *fileName)
{
    // The library takes a NUL-terminated text: a NUL inside the document would cut
    // it short on the wire, so such a document is refused rather than sent cut off.
    if (SendBuffer.contains('\0'))
        throw QuilletError(QStringLiteral("%1 holds a NUL byte and cannot be sent through the client library")
                               .arg(RequestDocuments::path(fileName)));
    m_library.send(SendBuffer);
}

void LibraryPage::setFocus(qint32 serviceWindow)
{
    if (serviceWindow == 0)
        return;
    if (bringWindowToFront(static_cast<quint32>(serviceWindow)) == ForegroundRequest::NotX11)
        m_library.debugWrite("Set Focus: the display is not an X11 display; the server window stays where it is");
}
