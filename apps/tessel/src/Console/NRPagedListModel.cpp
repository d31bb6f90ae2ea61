/*
 * Base for list models that fetch one page at a time from fetchPath() through NRRestClient and
 * hand the reply's data to applyReply. Under OneAtATime a fetch is ignored while one is out, and
 * fetchAfterChange queues a single refetch for later. Under the other policy each fetch bumps
 * m_generation, so only the newest reply is applied. The loading flag is true while a fetch is out
 * or holdLoading holds it. Filter and paging helpers reset to page 1 and fetch again.
 */
#include "Console/NRPagedListModel.h"

#include "Console/NRConsoleJson.h"
#include "Console/NRListFetchFailure.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

NRPagedListModel::NRPagedListModel(NRRestClient *restClient, FetchPolicy policy, int pageSize, QObject *parent)
    : QAbstractListModel(parent)
    , m_restClient(restClient)
    , m_policy(policy)
    , m_pageSize(pageSize)
{
    // countChanged follows every reset, insert and remove, so subclasses never emit it themselves.
    connect(this, &QAbstractItemModel::modelReset, this, &NRPagedListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &NRPagedListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &NRPagedListModel::countChanged);
}

void NRPagedListModel::fetch()
{
    if (!m_restClient)
        return;
    // A one-at-a-time fetch keeps the current generation, since no other fetch can start while it
    // is out.
    quint32 generation = m_generation;
    if (m_policy == FetchPolicy::OneAtATime) {
        if (m_loading)
            return;
        m_listOut = true;
        m_loading = true;
        Q_EMIT loadingChanged();
    } else {
        generation = ++m_generation;
        m_listOut = true;
        if (!m_loading) {
            m_loading = true;
            Q_EMIT loadingChanged();
        }
    }
    // The context is taken when the request starts and passed unchanged to applyReply.
    const QVariant context = fetchContext();
    m_restClient->get(fetchPath()).then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation, context](const NRRestResponse &response) {
        onFetchReply(response, generation, context);
    }));
}

void NRPagedListModel::onFetchReply(const NRRestResponse &response, quint32 generation, const QVariant &context)
{
    if (generation != m_generation)
        return;
    // endsLoadingFirst decides whether loading clears before or after the rows are applied. Either
    // way it falls to m_held, not to false.
    const bool first = endsLoadingFirst();
    m_listOut = false;
    if (first) {
        m_loading = m_held;
        Q_EMIT loadingChanged();
    }
    if (NRConsoleJson::succeeded(response)) {
        if (!m_errorMessage.isEmpty()) {
            m_errorMessage.clear();
            Q_EMIT errorMessageChanged();
        }
        applyReply(response.data, context);
    } else {
        m_errorMessage = listFetchFailureText(response);
        Q_EMIT errorMessageChanged();
    }
    if (!first) {
        m_loading = m_held;
        Q_EMIT loadingChanged();
    }
    // A refetch queued by fetchAfterChange starts only after this reply is fully handled.
    if (m_fetchAgain) {
        m_fetchAgain = false;
        fetch();
    }
}

// A one-at-a-time list ignores a page change during a fetch: that fetch
// could not follow it, and the pager would name a page whose rows never come.
bool NRPagedListModel::pageChangeBlocked() const
{
    return m_policy == FetchPolicy::OneAtATime && m_loading;
}

void NRPagedListModel::nextPage()
{
    // Pages run from 1 to m_totalPages.
    if (pageChangeBlocked() || m_page >= m_totalPages)
        return;
    setPage(m_page + 1);
    fetch();
}

void NRPagedListModel::prevPage()
{
    if (pageChangeBlocked() || m_page <= 1)
        return;
    setPage(m_page - 1);
    fetch();
}

// With announce false the page changes silently, and the caller emits later.
void NRPagedListModel::setPage(int page, bool announce)
{
    m_page = page;
    if (announce)
        Q_EMIT pageChanged();
}

void NRPagedListModel::goToFirstPage(bool always)
{
    const bool changed = m_page != 1;
    m_page = 1;
    if (always || changed)
        Q_EMIT pageChanged();
}

// Does nothing when the value is unchanged. Otherwise pageChanged fires even if the page was
// already 1.
void NRPagedListModel::changeSoleFilter(QString &filter, const QString &value, const std::function<void()> &announce)
{
    if (value == filter)
        return;
    filter = value;
    m_page = 1;
    announce();
    Q_EMIT pageChanged();
    fetch();
}

// Always fetches, even when there was no filter and the page was already 1, so it also serves as a
// reload.
void NRPagedListModel::resetSoleFilter(QString &filter, const std::function<void()> &announce)
{
    const bool hadFilter = !filter.isEmpty();
    const bool pageMoved = m_page != 1;
    filter.clear();
    m_page = 1;
    if (hadFilter)
        announce();
    if (pageMoved)
        Q_EMIT pageChanged();
    fetch();
}

// Each signal fires only when its value actually changed.
void NRPagedListModel::setTotals(int total, int limit, bool atLeastOnePage)
{
    const int oldCount = m_totalCount;
    const int oldPages = m_totalPages;
    m_totalCount = total;
    m_totalPages = NRConsoleJson::pageCount(total, limit, atLeastOnePage);
    if (m_totalCount != oldCount)
        Q_EMIT totalCountChanged();
    if (m_totalPages != oldPages)
        Q_EMIT totalPagesChanged();
}

// Emits loadingChanged even when the flag keeps its value.
void NRPagedListModel::holdLoading(bool hold)
{
    m_held = hold;
    m_loading = m_listOut || m_held;
    Q_EMIT loadingChanged();
}

void NRPagedListModel::fetchAfterChange()
{
    // Under the other policy a new fetch just supersedes the one that is out.
    if (m_policy == FetchPolicy::OneAtATime && m_listOut) {
        m_fetchAgain = true;
        return;
    }
    fetch();
}

void NRPagedListModel::setErrorText(const QString &text)
{
    // Two empty texts skip the signal, but setting the same non-empty text again still emits it.
    if (text == m_errorMessage && text.isEmpty())
        return;
    m_errorMessage = text;
    Q_EMIT errorMessageChanged();
}

// Empty values add nothing. Otherwise "&name=" is appended, followed by the value as
// NRRestClient::encodeComponent encodes it.
void NRPagedListModel::appendFilter(QString &path, const char *name, const QString &value)
{
    if (value.isEmpty())
        return;
    path += QLatin1Char('&') + QLatin1String(name) + QLatin1Char('=') + NRRestClient::encodeComponent(value);
}

bool NRPagedListModel::isRowIndex(const QModelIndex &index) const
{
    // Only the row is checked against rowCount. For the column, any non-negative value is
    // accepted.
    return index.isValid() && index.model() == this && index.row() >= 0 && index.column() >= 0
           && index.row() < rowCount(QModelIndex());
}

void NRPagedListModel::resetPagingState(const std::function<void()> &beforeLoading)
{
    goToFirstPage(false);
    if (m_totalPages != 1) {
        m_totalPages = 1;
        Q_EMIT totalPagesChanged();
    }
    if (m_totalCount != 0) {
        m_totalCount = 0;
        Q_EMIT totalCountChanged();
    }
    // beforeLoading runs while loading still has its old value, before the fetch flags are
    // cleared.
    if (beforeLoading)
        beforeLoading();
    m_listOut = false;
    m_held = false;
    m_fetchAgain = false;
    if (m_loading) {
        m_loading = false;
        Q_EMIT loadingChanged();
    }
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
}

} // namespace Norvik::Hub
