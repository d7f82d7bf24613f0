// CCustomProgress: a progress bar drawn by cutting the bar picture at the
// fraction done (the left part of the picture, not a squeezed whole) over an
// optional track picture. Only the pictures are painted.
//
// UI thread only. The pictures are owned.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class CCustomProgress : public QWidget {
public:
    explicit CCustomProgress(QWidget* parent = nullptr);
    ~CCustomProgress() override;

    // Kept in [0, 1]: smaller values become 0, larger 1.
    void SetProgress(float progress);
    float GetProgress() const { return m_fProgress; }
    // Loads the bar picture (type "PNG") and remembers its pixel size.
    void SetBarImage(unsigned id);
    void SetTrackImage(unsigned id);

    const QImage* GetBarImage() const { return m_pBarImage.get(); }
    int GetBarWidth() const { return m_nBarWidth; }
    int GetBarHeight() const { return m_nBarHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_fProgress = 0.0f;
    std::unique_ptr<QImage> m_pBarImage;
    std::unique_ptr<QImage> m_pTrackImage;
    int m_nBarWidth = 0;
    int m_nBarHeight = 0;
};
