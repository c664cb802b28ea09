# vemo(cluster = ) and vemo_shards() (R/parallel.R): the fit's passes from the workers'
# sums, and the alpha search on them.

# The engine's root finder on the workers' estimating-function sums: the
# grid's points in one round trip, then one secant step a round trip; every
# point's value kept for the solver call.  As secant_solve_with and
# grid_minabs_with in src/gee/secant.h.  The result carries the evaluation
# (attribute "ev") and the grid's points and values ("grid") for the
# bracketing search.
gee_par_secant <- function(h, family, code, phi, lo, hi, n, step, tol, max_iter) {
  seen <- new.env(parent = emptyenv())
  key <- function(x) sprintf("%a", x)
  ev <- function(xs) {
    ks <- key(xs)
    new <- !duplicated(ks) & !vapply(ks, exists, logical(1), envir = seen, inherits = FALSE)
    if (any(new)) {
      tot <- matrix(Reduce(`+`, gee_par_call(h, "estfun", family, code, phi, xs[new])), 3L)
      for (j in seq_len(ncol(tot))) {
        v <- tot[, j]
        seen[[ks[new][j]]] <- if (code == corr_code[["markov"]]) c(v[1L], (phi + phi) * v[2L], v[3L])
                              else c(v[1L], 0, 0)
      }
    }
    lapply(ks, function(k) seen[[k]])
  }
  gstep <- (hi - lo) / n
  x0 <- 0
  xs <- u <- numeric(0)
  if (n >= 1) {
    xs <- numeric(n)
    x <- lo
    for (i in seq_len(n)) {
      xs[i] <- x
      x <- x + gstep
    }
    u <- vapply(ev(xs), `[`, numeric(1), 1L)
    b <- 100000
    for (i in seq_len(n)) if (isTRUE(abs(u[i]) < b)) {
      b <- abs(u[i])
      x0 <- xs[i]
    }
  }
  x1 <- x0 + step
  fx <- 100 * tol
  e <- c(0, 0, 0)
  steps <- 0L
  while (isTRUE(abs(x0 - x1) > tol) || isTRUE(abs(fx) > tol)) {
    if (max_iter < 1 || steps >= max_iter) break
    f0 <- ev(x0)[[1L]][1L]
    e <- ev(x1)[[1L]]
    fx <- e[1L]
    x2 <- x1 - (x1 - x0) * fx / (fx - f0)
    x0 <- x1
    x1 <- x2
    steps <- steps + 1L
  }
  structure(c(x1, e), ev = ev, grid = list(x = xs, u = u))
}

# The bracketing search of src/gee/root_bracket.h on the workers' sums, run
# after gee_par_secant (old: its result): the same points, the same choice
# and the same steps of Brent's method, the extra points in one round trip.
# Returns the column of the root taken, with attribute "report" as
# gee_root_report's (in the engine's units).
gee_par_bracket <- function(old, prev, tol, max_eval) {
  ev <- attr(old, "ev")
  u1 <- function(x) ev(x)[[1L]][1L]
  g <- attr(old, "grid")
  extra <- 1 - 10^-c(2.5, 3, 3.5, 4, 4.5, 5, 6, 7)
  ue <- vapply(ev(extra), `[`, numeric(1), 1L)
  scan <- function(x, u) {
    ok <- x > 0 & x < 1 & is.finite(u)
    x <- x[ok]
    u <- u[ok]
    o <- order(x)  # stable, as std::stable_sort
    x <- x[o]
    u <- u[o]
    first <- c(TRUE, x[-1L] != x[-length(x)])
    list(x = x[first], u = u[first])
  }
  changes <- function(p) if (length(p$x) < 2L) integer(0) else which((p$u[-length(p$u)] < 0) != (p$u[-1L] < 0))
  p <- scan(c(g$x, extra), c(g$u, ue))
  ch <- changes(p)
  x_old <- old[1L]
  if (!length(ch) && is.finite(x_old) && x_old > 0 && x_old < 1) {
    hh <- 1e-6 * min(x_old, 1 - x_old)
    ul <- u1(x_old - hh)
    uh <- u1(x_old + hh)
    if (is.finite(ul) && is.finite(uh) && (ul < 0) != (uh < 0)) {
      p <- scan(c(p$x, x_old - hh, x_old + hh), c(p$u, ul, uh))
      ch <- changes(p)
    }
  }
  roots <- numeric(length(ch))
  keep_at <- NA_integer_
  for (j in seq_along(ch)) {
    i <- ch[j]
    if (isTRUE(x_old > p$x[i] && x_old < p$x[i + 1L])) {
      keep_at <- j
      roots[j] <- x_old
    } else {
      roots[j] <- gee_brent_in(u1, p$x[i], p$x[i + 1L], u1(p$x[i]), u1(p$x[i + 1L]), tol, max_eval)
    }
  }
  pick <- gee_bracket_pick(p, ch, roots)
  k <- min(length(ch), gee_root_list_max)
  info <- c(0L, length(ch), if (!is.na(pick) && pick <= gee_root_list_max) pick else 0L, 0L,
            as.integer(p$u[ch[seq_len(k)]] < 0), integer(gee_root_list_max - k))
  out <- function(x, status) {
    info[1L] <- status
    e <- ev(x)[[1L]]
    structure(c(x, e), report = gee_root_report(c(roots[seq_len(k)], numeric(gee_root_list_max - k)), info))
  }
  if (!is.na(pick)) {
    if (identical(pick, keep_at)) {
      info[1L] <- 1L
      return(structure(as.numeric(old), report = gee_root_report(c(roots[seq_len(k)],
                                                                   numeric(gee_root_list_max - k)), info)))
    }
    return(out(roots[pick], 2L))
  }
  nz <- p$u[p$u != 0]
  info[4L] <- if (length(nz)) as.integer(sign(nz[1L])) else 0L
  if (is.finite(prev) && prev > 0 && prev < 1) return(out(prev, 3L))
  info[1L] <- 4L
  structure(c(NaN, 0, 0, 0), report = gee_root_report(numeric(gee_root_list_max), info))
}

# brent_in of src/gee/root_bracket.h, step for step.
gee_brent_in <- function(f, a, b, fa, fb, tol, max_eval) {
  c <- b
  fc <- fb
  d <- b - a
  e <- d
  for (it in seq_len(max_eval)) {
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c <- a; fc <- fa; d <- b - a; e <- d
    }
    if (abs(fc) < abs(fb)) {
      a <- b; b <- c; c <- a; fa <- fb; fb <- fc; fc <- fa
    }
    tol1 <- 2 * .Machine$double.eps * abs(b) + 0.5 * tol
    xm <- 0.5 * (c - b)
    if (abs(xm) <= tol1 || fb == 0) return(b)
    if (abs(e) >= tol1 && abs(fa) > abs(fb)) {
      s <- fb / fa
      if (a == c) {
        p <- 2 * xm * s
        q <- 1 - s
      } else {
        qa <- fa / fc
        r <- fb / fc
        p <- s * (2 * xm * qa * (qa - r) - (b - a) * (r - 1))
        q <- (qa - 1) * (r - 1) * (s - 1)
      }
      if (p > 0) q <- -q else p <- -p
      m1 <- 3 * xm * q - abs(tol1 * q)
      m2 <- abs(e * q)
      if (2 * p < min(m1, m2)) {
        e <- d; d <- p / q
      } else {
        d <- xm; e <- d
      }
    } else {
      d <- xm; e <- d
    }
    a <- b
    fa <- fb
    b <- if (abs(d) > tol1) b + d else b + (if (xm > 0) tol1 else -tol1)
    fb <- f(b)
    if (!is.finite(fb)) {
      b <- 0.5 * (a + c)
      fb <- f(b)
      if (!is.finite(fb)) return(b)
    }
  }
  b
}

# bracket_pick of src/gee/root_bracket.h: the - to + root of lowest
# criterion, U integrated by the trapezoid rule (NA: none).
gee_bracket_pick <- function(p, ch, roots) {
  best <- NA_integer_
  g <- 0
  g_best <- 0
  j <- 1L
  for (i in seq_len(length(p$x) - 1L)) {
    ax <- p$x[i]; au <- p$u[i]; bx <- p$x[i + 1L]; bu <- p$u[i + 1L]
    if (j <= length(ch) && ch[j] == i) {
      r <- roots[j]
      g_root <- g + 0.5 * au * (r - ax)
      if (au < 0 && (is.na(best) || g_root < g_best)) {
        best <- j
        g_best <- g_root
      }
      g <- g_root + 0.5 * bu * (bx - r)
      j <- j + 1L
    } else {
      g <- g + 0.5 * (au + bu) * (bx - ax)
    }
  }
  best
}

# The fit of gee_fit (src/gee/driver.cpp) with the workers' sums: the same
# steps in the same order, the result as gee_eng_call's.
gee_par_fit <- function(h, family, code, beta, maxit, tol, solver_tol, solver_maxit, grid,
                        grid_n, step, fix_scale, c_res, verbose, alpha0 = 0, root_search = 0L) {
  p <- h$p
  N <- h$n_obs
  raw <- code == corr_code[["equicorrelation-raw"]]
  total <- function(parts) Reduce(`+`, parts)
  streamed <- !is.null(h$stream)
  gee_par_call(h, "scale", c_res)
  a <- 0
  alpha <- 0
  aux <- c(0, 0, 0)
  iter <- 0L
  fin <- NULL
  t0 <- prog_clock()
  tick <- if (is.null(h$stream)) prog_steps(maxit, "passes") else prog_none  # chunks: their own progress
  search <- root_search == 1L && corr_is_markov(code)
  prev_root <- NaN
  report <- NULL
  repeat {
    st <- gee_par_call(h, "residuals", family, code, beta)
    phi <- total(lapply(st, `[`, 1L)) / (N - p)
    if (fix_scale == 1L || raw) phi <- 1
    if (root_search == 2L) a <- c(alpha0[1L], 0, 0, 0)  # alpha held: no alpha step
    else if (corr_is_solver(code)) {
      a <- gee_par_secant(h, family, code, phi, grid[1L], grid[2L], grid_n, step, solver_tol,
                          solver_maxit)
      if (search) {
        a <- gee_par_bracket(a, prev_root, solver_tol, max(solver_maxit, 100L))
        report <- attr(a, "report")
        if (report$status %in% c("kept", "solved")) prev_root <- a[1L]
      }
      a <- as.numeric(a)
    } else if (code == corr_code[["exchangeable"]]) {
      s <- total(lapply(st, `[`, 3:4))  # the moments came with the residuals
      a <- s[1L] / (phi * (s[2L] - p))
    } else if (code == corr_code[["unstructured"]]) {
      top <- max(vapply(st, `[`, numeric(1), 2L))
      if (!(top < 46340)) arg_fail("vemo", "the unstructured estimate has too many times")
      dim <- 1L + as.integer(top)
      s <- total(gee_par_call(h, "moments", family, code, dim))
      a <- matrix(gee_master_call(6L, N, p, family, code, c(s, h$n_clusters), dim * dim), dim)
    } else if (code %in% corr_code[c("ar1", "unstructured-correlation")]) {
      # sums by lag or by pair of positions, over the pair scale sum r^2 / N
      # (the scale is estimated here: see gee_front_run)
      top <- max(vapply(st, `[`, numeric(1), 2L))
      if (!(top < 46340)) arg_fail("vemo", "the %s estimate has too many times", gee_corstr$name[code])
      dim <- 1L + as.integer(top)
      s <- total(gee_par_call(h, "moments", family, code, dim))
      sc <- total(lapply(st, `[`, 1L)) / N
      a <- if (code == corr_code[["ar1"]]) gee_master_call(7L, N, p, family, code, c(s, sc), 1L)
           else {
             k <- dim * dim
             S <- matrix(s[seq_len(k)], dim)
             C <- matrix(s[k + seq_len(k)], dim)
             a <- ifelse(C > 0, S / C / sc, 0)
             diag(a) <- 1
             a
           }
    } else if (code == corr_code[["fixed"]]) {
      a <- matrix(alpha0, round(sqrt(length(alpha0))))
    } else {
      a <- 0
    }
    alpha <- a[1L]
    if (code == corr_code[["markov-quadratic"]]) alpha <- 2 * alpha / (alpha * alpha + 1)
    if (code %in% corr_code[c("markov", "markov-gaussian", "equicorrelation")]) aux <- a[2:4]
    iter <- iter + 1L
    # the workers keep the pass's means: the quasi-likelihood of the last
    # pass alone comes after the loop (chunks are read once a pass: theirs
    # comes with every pass's terms)
    tm <- total(gee_par_call(h, "terms", family, code, beta, if (corr_is_matrix(code)) a else alpha, streamed))
    k <- 2L * p * p + p
    fin <- gee_master_call(5L, N, p, family, code, c(tm[seq_len(k)], phi, tm[k + 2L]),
                           p + 2L * p * p + 1L)
    delta <- fin[seq_len(p)]
    change <- max(abs(delta))
    beta <- beta + delta
    quad <- tm[k + 1L]
    if (!is.null(verbose)) verbose$report(iter, t0, change, if (corr_is_matrix(code)) NA_real_ else alpha, phi)
    tick(sprintf("pass %d", iter))
    if (!(isTRUE(change > tol) && iter < maxit)) break
  }
  if (!streamed) {
    ql <- total(gee_par_call(h, "quasi", family, code))
    fin <- gee_master_call(5L, N, p, family, code, c(tm[seq_len(k)], phi, ql), p + 2L * p * p + 1L)
  }
  res <- list(coefficients = beta, iterations = iter,
              alpha = if (corr_is_matrix(code)) a else alpha, scale = phi,
              naive_var = matrix(fin[p + seq_len(p * p)], p, p),
              robust_var = matrix(fin[p + p * p + seq_len(p * p)], p, p), aux = aux, quadform = quad,
              criterion = fin[p + 2L * p * p + 1L])
  if (!is.null(report)) res$roots <- report
  res
}
