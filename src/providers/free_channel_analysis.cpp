/*
 * Builds empty AnalysisReport objects. The instrument's model, tuning range and squelch level are
 * copied from a TorvaChannel when one is given. All result lists start empty.
 */
#include "free_channel_analysis.h"

#include "torva_connect/torva_channel.h"

std::shared_ptr<AnalysisReport> AnalysisReport::newReport(int address, int group, int maxChannel,
                                                         const std::shared_ptr<TorvaChannel> &channel)
{
    auto report = std::make_shared<AnalysisReport>();
    report->address = address;
    report->group = group;
    report->maxChannel = maxChannel;
    // A null channel leaves model unknown and range and squelch level at zero.
    if (channel)
        report->_initWithTorvaChannel(*channel);
    return report;
}

void AnalysisReport::_initWithTorvaChannel(const TorvaChannel &channel)
{
    model = channel.model;
    startFrequency = channel.startFrequency;
    endFrequency = channel.endFrequency;
    sqLevel = channel.squelchLevel;
}
