#pragma once

#include <QObject>
#include <QString>

namespace Norvik::Hub {

// The technician's picture-quality preset of one session and the stream
// parameters that go with it. Under Balanced the parameters follow the mean
// picture latency: lowered when it grows, restored when it falls.
class NRQualityControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString presetName READ presetName NOTIFY presetChanged)
    Q_PROPERTY(int targetFps READ targetFps NOTIFY paramsChanged)
    Q_PROPERTY(int jpegQuality READ jpegQuality NOTIFY paramsChanged)
    Q_PROPERTY(float resolutionScale READ resolutionScale NOTIFY paramsChanged)

public:
    enum Preset { High = 0, Balanced = 1, Speed = 2, Lossless = 3, Custom = 4 };
    Q_ENUM(Preset)

    explicit NRQualityControl(QObject *parent = nullptr);

    static Preset presetFromName(const QString &name);
    static QString nameOfPreset(Preset preset);

    void setPreset(Preset preset);
    void addLatencySample(int milliseconds);

    Preset preset() const { return m_preset; }
    QString presetName() const { return nameOfPreset(m_preset); }
    int targetFps() const { return m_targetFps; }
    int jpegQuality() const { return m_jpegQuality; }
    float resolutionScale() const { return m_resolutionScale; }
    int lastSample() const { return m_lastSample; }

Q_SIGNALS:
    void presetChanged();
    void paramsChanged();
    void qualityReduced(const QString &reason);
    void qualityRestored();

private:
    void adaptToLatency(int meanMs);

    Preset m_preset = Balanced;
    int m_targetFps = 30;
    int m_jpegQuality = 80;
    float m_resolutionScale = 1.0f;
    int m_presetFps = 30;
    int m_presetQuality = 80;
    float m_presetScale = 1.0f;
    int m_lastSample = 0;
    int m_sampleCount = 0;
    int m_sampleSum = 0;
};

} // namespace Norvik::Hub
