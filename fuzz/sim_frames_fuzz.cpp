// Frames written to the simulated rack: the input is the byte stream a console writes (after one
// byte that decides how the stream is cut into chunks), played into the demo rack at full speed.
//
// Invariants: every byte the rack sends back is part of a reply "$", two decimal digits naming
// the bus (00) or one of its channels, data, CR; no reply is longer than the console's reply
// buffer takes as the longest reply of the protocol; every frame the rack acted on ends with CR.

#include "fuzz_support.h"

#include "sim_bus.h"
#include "torva_connect/torva_command.h"

#include <QObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static const OmbrevoSim::RackDescription rack = [] {
        OmbrevoSim::RackDescription r = OmbrevoSim::RackDescription::demo();
        r.timing.delayScale = 0;
        return r;
    }();
    Fuzz::Reader in(data, size);
    const uint8_t seed = in.byte();
    const QByteArray stream = in.rest();

    OmbrevoSim::SimBus bus(rack);
    QByteArray sent;
    QObject::connect(&bus, &OmbrevoSim::SimBus::transmit, [&sent](const QByteArray &bytes) { sent += bytes; });
    for (const QByteArray &chunk : Fuzz::chunks(stream, seed))
        bus.receive(chunk);

    for (const QByteArray &frame : bus.receivedFrames())
        FUZZ_CHECK(frame.endsWith('\r'));
    FUZZ_CHECK(sent.isEmpty() || sent.endsWith('\r'));
    const QList<int> addresses = bus.addresses();
    qsizetype at = 0;
    while (at < sent.size()) {
        const qsizetype cr = sent.indexOf('\r', at);
        const QByteArray reply = sent.mid(at, cr - at + 1);
        FUZZ_CHECK(reply.size() <= TorvaCommand::kLongestReply);
        FUZZ_CHECK(reply.size() >= 4 && reply.at(0) == '$');
        bool ok = false;
        const int address = reply.mid(1, 2).toInt(&ok, 10);
        FUZZ_CHECK(ok && (address == 0 || addresses.contains(address)));
        at = cr + 1;
    }
    return 0;
}
