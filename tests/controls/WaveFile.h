/*
 * Builds the whole RIFF file in memory with little-endian fields and writes it in one call.
 * Returns false if the file cannot be opened or is written short.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a short 16-bit mono PCM wave file (a quiet tone) for sound tests.
inline bool writeTestWave(const QString& path, int milliseconds = 100) {
    constexpr quint32 rate = 8000;
    // At the fixed 8000 Hz, 100 ms gives 800 samples, 1600 data bytes and a RIFF size of 1636.
    const quint32 samples = rate * quint32(milliseconds) / 1000;
    const quint32 dataBytes = samples * 2;
    QByteArray wave;
    const auto put32 = [&wave](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wave.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&wave](quint16 v) {
        wave.append(char(v & 0xFF));
        wave.append(char(v >> 8));
    };
    wave.append("RIFF");
    put32(36 + dataBytes);
    wave.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wave.append("data");
    put32(dataBytes);
    for (quint32 i = 0; i < samples; ++i)
        put16(quint16((i / 8) % 2 ? 2000 : -2000));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wave) == wave.size();
}
