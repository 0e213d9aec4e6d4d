"use strict";
// The report's interaction: filters, sorting, moving between tiles by keyboard and a large view.
// Without it the page still shows every photo in rank order.
(function () {
  const grid = document.getElementById("grid");
  const flat = document.getElementById("flat");
  const failed = document.getElementById("failed");
  const controls = document.getElementById("controls");
  const viewer = document.getElementById("viewer");
  const viewerImage = document.getElementById("viewer-image");
  const viewerCaption = document.getElementById("viewer-caption");
  const tiles = Array.from(document.querySelectorAll(".tile"));
  // Where each tile sits in rank order, so that sorting by rank puts it back.
  const homes = tiles.map(function (tile) { return tile.parentNode; });
  let filter = "all";
  let opened = null;

  controls.hidden = false;

  function visibleTiles() {
    return tiles.filter(function (tile) { return tile.offsetParent !== null; });
  }

  function applyFilter() {
    tiles.forEach(function (tile) {
      tile.hidden = filter === "failed" || (filter === "picks" && !tile.classList.contains("pick"));
    });
    document.querySelectorAll(".moment").forEach(function (moment) {
      moment.hidden = !Array.from(moment.querySelectorAll(".tile")).some(function (tile) { return !tile.hidden; });
    });
    if (failed) {
      failed.hidden = filter === "picks";
    }
    controls.querySelectorAll("button[data-filter]").forEach(function (button) {
      button.setAttribute("aria-pressed", button.dataset.filter === filter ? "true" : "false");
    });
  }

  function applySort(key) {
    if (key === "rank") {
      tiles.forEach(function (tile, i) { homes[i].appendChild(tile); });
      grid.hidden = false;
      flat.hidden = true;
      return;
    }
    const sorted = tiles.slice();
    if (key === "name") {
      sorted.sort(function (a, b) { return a.dataset.name.localeCompare(b.dataset.name); });
    } else {
      // A term: highest first, photos without the value last, ties in rank order.
      const value = function (tile) {
        const text = tile.dataset[key];
        return text === undefined || text === "" ? -Infinity : Number(text);
      };
      sorted.sort(function (a, b) { return value(b) - value(a) || Number(a.dataset.rank) - Number(b.dataset.rank); });
    }
    sorted.forEach(function (tile) { flat.appendChild(tile); });
    grid.hidden = true;
    flat.hidden = false;
  }

  function tileLink(tile) {
    return tile.querySelector("a.open");
  }

  function currentTile() {
    return document.activeElement ? document.activeElement.closest(".tile") : null;
  }

  // The tile nearest to `from` in a direction: the next row (or column) first, then the
  // nearest along it, so that moments of different sizes still move as the eye expects.
  function neighbour(from, dx, dy) {
    const here = from.getBoundingClientRect();
    let best = null;
    let bestCost = Infinity;
    visibleTiles().forEach(function (tile) {
      if (tile === from) {
        return;
      }
      const there = tile.getBoundingClientRect();
      const along = dx !== 0 ? (there.left - here.left) * dx : (there.top - here.top) * dy;
      const across = dx !== 0 ? Math.abs(there.top - here.top) : Math.abs(there.left - here.left);
      if (along <= 1) {
        return;
      }
      const cost = dx !== 0 ? across * 10000 + along : along * 10000 + across;
      if (cost < bestCost) {
        bestCost = cost;
        best = tile;
      }
    });
    if (best === null && dx !== 0) {
      // Past the end of a row: the next or previous tile in reading order.
      const list = visibleTiles();
      best = list[list.indexOf(from) + dx] || null;
    }
    return best;
  }

  function open(tile) {
    opened = tile;
    const thumb = tile.querySelector("img");
    viewerImage.removeAttribute("src");
    if (thumb) {
      viewerImage.src = thumb.src;
    }
    viewerCaption.textContent = tile.dataset.name + "　" + tile.querySelector(".rank").textContent;
    viewer.hidden = false;
    // The original only when the page itself was opened from the disk (a browser refuses
    // file: pictures to pages from elsewhere) and it is a kind the browser shows.
    const full = tile.dataset.full;
    if (full && location.protocol === "file:" && /\.(jpe?g|png|webp|gif|bmp|avif)$/i.test(tile.dataset.name)) {
      const probe = new Image();
      probe.addEventListener("load", function () {
        if (opened === tile) {
          viewerImage.src = probe.src;
        }
      });
      probe.src = full;
    }
    viewer.focus();
  }

  function close() {
    const tile = opened;
    opened = null;
    viewer.hidden = true;
    if (tile) {
      tileLink(tile).focus();
    }
  }

  controls.addEventListener("click", function (event) {
    const button = event.target.closest("button[data-filter]");
    if (button) {
      filter = button.dataset.filter;
      applyFilter();
    }
  });
  document.getElementById("sort").addEventListener("change", function (event) {
    applySort(event.target.value);
    applyFilter();
  });
  tiles.forEach(function (tile) {
    tileLink(tile).addEventListener("click", function (event) {
      event.preventDefault();
      open(tile);
    });
  });
  viewer.addEventListener("click", close);

  document.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) {
      return;
    }
    if (opened !== null) {
      if (event.key === "Escape") {
        event.preventDefault();
        close();
      } else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
        const next = neighbour(opened, event.key === "ArrowRight" ? 1 : -1, 0);
        if (next) {
          event.preventDefault();
          open(next);
        }
      }
      return;
    }
    const steps = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] };
    const step = steps[event.key];
    let tile = currentTile();
    if (step) {
      if (tile === null) {
        tile = visibleTiles()[0] || null;
      } else {
        tile = neighbour(tile, step[0], step[1]);
      }
      if (tile) {
        event.preventDefault();
        tileLink(tile).focus();
        tile.scrollIntoView({ block: "nearest" });
      }
    } else if (event.key === "Enter" && tile !== null) {
      event.preventDefault();
      open(tile);
    }
  });

  applyFilter();
})();
