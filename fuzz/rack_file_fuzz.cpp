// Rack configuration files chosen by the user: the whole input is the file's content.
//
// Invariants: a configuration that is read has receivers of 0 to Receiver::kMaxChannelType slotCount
// each, with exactly that many slot values; what save() would write reads back to the same
// configuration, and writing that again gives the same text.

#include "fuzz_support.h"

#include "models/racks_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    auto loaded = RackManager::fromJson(bytes, &error);
    if (!loaded) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    RackManager manager;
    manager.racks = *loaded;
    qsizetype slotCount = 0;
    for (const auto &rack : manager.racks) {
        FUZZ_CHECK(rack);
        for (const auto &receiver : rack->receivers) {
            FUZZ_CHECK(receiver);
            FUZZ_CHECK(receiver->channelType >= 0 && receiver->channelType <= Receiver::kMaxChannelType);
            FUZZ_CHECK(receiver->addressOfChannels.size() == receiver->channelType);
            slotCount += receiver->addressOfChannels.size();
        }
    }
    FUZZ_CHECK(manager.getSelectedChannelList().size() == slotCount);

    const QByteArray saved = manager.toJson();
    QString again;
    auto reread = RackManager::fromJson(saved, &again);
    FUZZ_CHECK(reread);
    RackManager second;
    second.racks = *reread;
    FUZZ_CHECK(second.toJson() == saved);
    return 0;
}
