#pragma once
#include <QString>
#include <QStringList>

// The outside services research talks to. Every request names its host here; nothing else is reached.
namespace ResearchHosts {

inline const QString ResponsesEndpoint = QStringLiteral("https://api.openai.com/v1/responses");
inline const QString ResponsesHost = QStringLiteral("api.openai.com");

inline const QString Toolbox = QStringLiteral("plants.ces.ncsu.edu");
// The toolbox serves its gallery photographs from this storage host through presigned URLs.
inline const QString ToolboxImages = QStringLiteral("eit-planttoolbox-prod.s3.amazonaws.com");
inline const QString NcsuDomain = QStringLiteral("ncsu.edu");
inline const QString CommonsApi = QStringLiteral("commons.wikimedia.org");
inline const QString CommonsUpload = QStringLiteral("upload.wikimedia.org");
// Commons may hand out thumbnails from another host of its own domain.
inline const QString WikimediaDomain = QStringLiteral("wikimedia.org");
inline const QString INaturalistApi = QStringLiteral("api.inaturalist.org");
inline const QString INaturalistWeb = QStringLiteral("www.inaturalist.org");
inline const QString INaturalistStatic = QStringLiteral("static.inaturalist.org");
inline const QString INaturalistOpenData = QStringLiteral("inaturalist-open-data.s3.amazonaws.com");

// The allowed domain lists of the web search, in the order the service receives them.
inline const QStringList ToolboxDomains = {Toolbox};
inline const QStringList AuthorityDomains = {Toolbox, QStringLiteral("powo.science.kew.org"),
                                             QStringLiteral("www.missouribotanicalgarden.org"),
                                             QStringLiteral("plants.usda.gov"), QStringLiteral("www.rhs.org.uk")};
inline const QStringList ExtensionDomains = {QStringLiteral("content.ces.ncsu.edu"),
                                             QStringLiteral("entomology.ces.ncsu.edu"),
                                             Toolbox,
                                             QStringLiteral("extension.umn.edu"),
                                             QStringLiteral("extension.psu.edu"),
                                             QStringLiteral("extension.uga.edu"),
                                             QStringLiteral("edis.ifas.ufl.edu"),
                                             QStringLiteral("www.usda.gov")};

} // namespace ResearchHosts
