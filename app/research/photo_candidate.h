#pragma once
#include <QString>

// One offered image, before download.
struct PhotoCandidate {
    QString url;
    QString pageUrl;
    QString caption;
    QString author;
    QString license;
    QString licenseUrl;
    QString origin; // "NC State", "Wikimedia Commons" or "iNaturalist"
};
