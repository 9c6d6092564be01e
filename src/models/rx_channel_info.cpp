/*
 * Turns a found bus channel into a row of the found-channel list. modelLabel maps a model to its
 * display label, and fromTorvaChannel copies the channel's fields into a new row, which points
 * back at the channel only weakly.
 */
#include "rx_channel_info.h"

#include "torva_connect/torva_channel.h"

QString RxChannelInfo::modelLabel(TorvaModel model)
{
    switch (model) {
    case TorvaModel::qir7:
        return QStringLiteral("QIR-7");
    case TorvaModel::qir8:
        return QStringLiteral("QIR-8");
    case TorvaModel::qir5:
        return QStringLiteral("QIR-5");
    // Breaking out here means unknown and any value without a case all fall through to "Unknown".
    case TorvaModel::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

std::shared_ptr<RxChannelInfo> RxChannelInfo::fromTorvaChannel(const std::shared_ptr<TorvaChannel> &channel)
{
    auto info = std::make_shared<RxChannelInfo>();
    // A null channel still gives a row: empty address, zero numbers, selected, and no channel
    // behind it.
    if (!channel)
        return info;
    info->address = channel->address;
    info->model = modelLabel(channel->model);
    info->frequency = channel->frequency;
    info->group = channel->group;
    info->channel = channel->channel;
    info->weakTorvaChannel = channel;
    return info;
}
