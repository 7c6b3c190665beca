#pragma once

#include <QtGlobal>

// Tells a connection reset by the peer from one the peer closed normally.
//
// QTcpSocket reports both as RemoteHostClosedError and closes its descriptor
// before saying so. The probe keeps a duplicate of the descriptor, so the
// socket itself stays open until the probe lets it go, and asks the system in
// which state the peer left it. Where the system offers no such query the probe
// never reports a reset.
class PeerResetProbe
{
public:
    PeerResetProbe() = default;
    PeerResetProbe(const PeerResetProbe &) = delete;
    PeerResetProbe &operator=(const PeerResetProbe &) = delete;
    ~PeerResetProbe() { release(); }

    // Starts watching the connected socket with this descriptor.
    void watch(qintptr socketDescriptor);

    // Whether the peer has reset the connection (not merely closed it).
    bool peerHasReset() const;

    // Lets the socket go; once its own descriptor is closed too, it is gone.
    void release();

private:
    int m_descriptor = -1;
};
