#pragma once

#include "Norvik/Network/NRRestClient.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace Norvik::Hub {

// What the console's paged lists share: one page of a REST collection at a
// time, the paging properties, the loading flag and the fetch error text, and
// a generation counter that drops the replies of abandoned fetches. A subclass
// gives the path, reads the rows and owns them.
class NRPagedListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY totalPagesChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // Newest wins: every fetch is sent and only the last one's reply counts.
    // One at a time: a fetch while one is in flight sends nothing.
    enum class FetchPolicy { NewestWins, OneAtATime };

    NRPagedListModel(Norvik::Network::NRRestClient *restClient, FetchPolicy policy, int pageSize, QObject *parent);

    int page() const { return m_page; }
    int totalPages() const { return m_totalPages; }
    int totalCount() const { return m_totalCount; }
    bool loading() const { return m_loading; }
    int count() const { return rowCount(QModelIndex()); }
    QString errorMessage() const { return m_errorMessage; }
    int pageSize() const { return m_pageSize; }

    Q_INVOKABLE void fetch();
    Q_INVOKABLE void nextPage();
    Q_INVOKABLE void prevPage();
    Q_INVOKABLE void refresh() { fetch(); }

Q_SIGNALS:
    void pageChanged();
    void totalPagesChanged();
    void totalCountChanged();
    void loadingChanged();
    void countChanged();
    void errorMessageChanged();

protected:
    Norvik::Network::NRRestClient *restClient() const { return m_restClient; }
    // The request path of the current page with the current filters.
    virtual QString fetchPath() const = 0;
    // What the reply handler gets back with the reply (the filter as it stood).
    virtual QVariant fetchContext() const { return {}; }
    // Applies a successful reply body.
    virtual void applyReply(const QJsonObject &body, const QVariant &context) = 0;
    // The device list ends `loading` before it applies a reply, the others after.
    virtual bool endsLoadingFirst() const { return false; }

    // Moves to page 1 (or stays), emitting pageChanged when `always` or when it changed.
    void goToFirstPage(bool always);
    // Stores the page; announces it unless `announce` is false.
    void setPage(int page, bool announce = true);
    // A single-filter list (sessions, audit): a new value is stored, then its
    // signal and pageChanged (also on page 1), then a fetch; an equal value
    // changes nothing.
    void changeSoleFilter(QString &filter, const QString &value, const std::function<void()> &announce);
    // Empties the sole filter and fetches page 1, announcing what changed.
    void resetSoleFilter(QString &filter, const std::function<void()> &announce);
    // Replaces every row by one per item (a non-object item reads as {}).
    template <typename Row>
    void replaceRows(QList<Row> &rows, const QJsonArray &items)
    {
        beginResetModel();
        rows.clear();
        for (const QJsonValue &item : items)
            rows.append(Row::fromJson(item.toObject()));
        endResetModel();
    }
    // Takes the totals of an accepted reply and announces those that changed.
    void setTotals(int total, int limit, bool atLeastOnePage);
    // Another request that keeps `loading` true while it is out (the user
    // list's create): the flag then reads true while either is out.
    void holdLoading(bool hold);
    void setErrorText(const QString &text);
    // The list again after a change: when a one-at-a-time fetch is out (sent
    // before the change), once more after its reply, so the change shows.
    void fetchAfterChange();
    // Appends "&name=value" with the value encoded as one query value.
    static void appendFilter(QString &path, const char *name, const QString &value);
    // Whether the index names a row of this model that `data` may read.
    bool isRowIndex(const QModelIndex &index) const;
    // Sign-out: drops the replies in flight.
    void bumpGeneration() { ++m_generation; }
    // Sign-out: page 1, one page, no items, not loading, no error, each
    // announced only when it changed; `beforeLoading` runs between the totals
    // and the loading flag.
    void resetPagingState(const std::function<void()> &beforeLoading = {});

private:
    bool pageChangeBlocked() const;
    void onFetchReply(const Norvik::Network::NRRestResponse &response, quint32 generation, const QVariant &context);

    QPointer<Norvik::Network::NRRestClient> m_restClient;
    FetchPolicy m_policy;
    int m_pageSize;
    int m_page = 1;
    int m_totalPages = 1;
    int m_totalCount = 0;
    bool m_loading = false;
    bool m_listOut = false;
    bool m_held = false;
    bool m_fetchAgain = false;
    QString m_errorMessage;
    quint32 m_generation = 0;
};

} // namespace Norvik::Hub
