// Rack descriptions of the simulator: the whole input is the JSON of a rack file.
//
// Invariants: a description that is read has channels at distinct addresses from 1 to 64 in
// ascending order, each with a usable calibration and tuning range, and a delay scale within the
// accepted bounds; a bus built from it answers the probe of every channel.

#include "fuzz_support.h"

#include "sim_bus.h"

#include <QObject>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    std::optional<OmbrevoSim::RackDescription> rack = OmbrevoSim::RackDescription::fromJson(bytes, &error);
    if (!rack) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    int previous = 0;
    for (const OmbrevoSim::SimChannel &ch : rack->channels) {
        FUZZ_CHECK(ch.address > previous && ch.address <= 64);
        previous = ch.address;
        FUZZ_CHECK(rack->channelAt(ch.address) == &ch);
        FUZZ_CHECK(std::isfinite(ch.frequency) && std::isfinite(ch.startFrequency) && std::isfinite(ch.endFrequency));
    }
    FUZZ_CHECK(rack->timing.delayScale >= 0 && rack->timing.delayScale <= OmbrevoSim::RackDescription::kMaxDelayScale);

    // A bus of the description, at full speed and without faults that hold replies back, answers
    // the remote-control command and a model read of each channel.
    rack->timing.delayScale = 0;
    rack->busFaults = OmbrevoSim::Faults();
    for (OmbrevoSim::SimChannel &ch : rack->channels)
        ch.faults = OmbrevoSim::Faults();
    OmbrevoSim::SimBus bus(*rack);
    QByteArray sent;
    QObject::connect(&bus, &OmbrevoSim::SimBus::transmit, [&sent](const QByteArray &b) { sent += b; });
    bus.receive("#00A1\r");
    FUZZ_CHECK(sent == "$00\r");
    for (const OmbrevoSim::SimChannel &ch : rack->channels) {
        sent.clear();
        const QByteArray address = QByteArray::number(ch.address).rightJustified(2, '0');
        bus.receive("%" + address + "A\r");
        FUZZ_CHECK(sent.startsWith("$" + address) && sent.endsWith('\r'));
        sent.clear();
        bus.receive("%" + address + "N\r");
        FUZZ_CHECK(sent.startsWith("$" + address) && sent.endsWith('\r'));
    }
    return 0;
}
