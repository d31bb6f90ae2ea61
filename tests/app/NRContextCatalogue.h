#pragma once

#include <QString>
#include <QTranslator>

// A translation catalogue that marks every text with its context, so a test
// sees in which context each part of a composed text was translated:
// "[NRActionFailure]Error".
class NRContextCatalogue : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char * = nullptr, int = -1) const override
    {
        return QStringLiteral("[%1]%2").arg(QLatin1String(context), QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};
