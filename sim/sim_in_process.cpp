#include "sim_in_process.h"

namespace OmbrevoSim {

QString startInProcess(const QString &rackFile, QString *error)
{
    Q_UNUSED(rackFile);
    if (error)
        *error = QStringLiteral("the simulated rack is not built yet");
    return QString();
}

} // namespace OmbrevoSim
