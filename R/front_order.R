# Clusters and the order of rows for the engines, which take the rows of a
# cluster adjacent.  The estimating equations number clusters in the order
# of the sorted identifiers (or of the levels of a factor); the likelihood
# fits in the order of their first rows.  Both order the rows of a cluster
# by time when times are given, ties and no times keeping the caller's order.

# Returns the order (engine row r is row order[r]), the cluster number of
# each row in the caller's order, the identifiers in cluster order, and
# whether the order is known to be the identity.  Sorted plain numbers (the
# usual case) are grouped and sorted by time in the compiled core, on
# `threads`; other identifiers, and times that are not numbers, by R.
front_order_sorted <- function(id, time, threads = 1L) {
  n <- length(id)
  if (n > 1L && n <= .Machine$integer.max && (is.integer(id) || is.double(id)) && is.null(attributes(id)) &&
      (is.null(time) || is.double(time) && length(time) == n)) {
    runs <- .Call("vemo_front_runs", id, as.integer(threads), PACKAGE = "vemo")
    if (!is.null(runs)) {
      key <- runs[[1L]]
      # TRUE: the rows are in order already; NULL: a time that is not a number
      ord <- if (is.null(time)) TRUE else .Call("vemo_front_time_order", key, time, as.integer(threads),
                                                PACKAGE = "vemo")
      if (!is.null(ord)) {
        identity <- isTRUE(ord)
        return(list(order = if (identity) seq_len(n) else ord, cluster = key, levels = runs[[2L]],
                    identity = identity))
      }
    }
  }
  if (is.integer(id) && !is.object(id) && n > 1L && !is.unsorted(id) && id[1L] > -.Machine$integer.max &&
      as.double(id[n]) - id[1L] < 2 * n) {
    # sorted integers over a range of the order of n (the usual case): the
    # counts of every value give the clusters, in order, without a pass that
    # compares neighbours (which would make several vectors of length n)
    lo <- id[1L] - 1L
    cnt <- tabulate(id - lo, id[n] - lo)
    has <- cnt > 0L
    lev <- which(has) + lo
    key <- rep.int(seq_along(lev), cnt[has])
    ord <- if (is.null(time)) seq_len(n) else order(key, time, seq_len(n))
    return(list(order = ord, cluster = key, levels = lev, identity = is.null(time)))
  }
  if (is.numeric(id) && n > 1L && !is.unsorted(id)) {
    # identifiers already in order: the runs are the clusters, and the first
    # of each run is its level
    starts <- c(TRUE, id[seq.int(2L, n)] != id[seq_len(n - 1L)])
    key <- cumsum(starts)
    lev <- id[starts]
    ord <- if (is.null(time)) seq_len(n) else order(key, time, seq_len(n))
    return(list(order = ord, cluster = key, levels = lev, identity = is.null(time)))
  }
  lev <- if (is.factor(id)) levels(droplevels(id)) else sort(unique(id))
  key <- match(if (is.factor(id)) as.character(id) else id, lev)
  # rows already grouped in order (the usual case) keep their order
  identity <- is.null(time) && !is.unsorted(key)
  ord <- if (identity) seq_along(key)
         else if (is.null(time)) order(key, seq_along(key))
         else order(key, time, seq_along(key))
  # identity: ord is known to be 1, 2, ..., n (comparing would expand it)
  list(order = ord, cluster = key, levels = lev, identity = identity)
}

# Clusters in the order of their first rows; `cid` numbers the clusters
# 1..K along the ordered rows.
front_order_first <- function(id, time) {
  key <- match(id, unique(id))
  # Rows usually come grouped by cluster already (then order() is the identity).
  ord <- if (is.null(time)) { if (is.unsorted(key)) order(key, seq_along(key)) else seq_along(key) }
         else order(key, time, seq_along(key))
  list(ord = ord, cid = as.double(key[ord]))
}

# Position of each row within its cluster (1, 2, ...); `cid` is sorted.
front_position <- function(cid) as.double(sequence(tabulate(cid)))

# Rows that repeat the row before in every one of the vectors given (rows
# sorted on them, so that equal rows are adjacent): what duplicated() of
# their columns finds, in one comparison a vector instead of a string a row.
front_sorted_repeats <- function(...) {
  v <- list(...)
  n <- length(v[[1L]])
  if (n < 2L) return(logical(n))
  same <- rep(TRUE, n - 1L)
  for (x in v) same <- same & x[-1L] == x[-n]
  c(FALSE, same)
}
