// The pair page of the report: draws both flow graphs from the page's data (the element
// #pair-data), laid out by the layout library (layout.js) on two worker threads where the
// browser allows it, else one after the other; past GraphBound blocks, or when a layout
// fails, the blocks are listed instead, each beside its partner. A block clicked (or hovered)
// marks its partner in the other graph and brings it into view; each graph pans by dragging
// and zooms with the buttons or Ctrl and the mouse wheel; n and p step through the changes.
(function () {
  'use strict';
  document.documentElement.classList.add('js');
  var HoverDelay = 350;
  // The geometry of a block, in SVG units: a monospace text of 12 units.
  var CharWidth = 7.3, LineHeight = 15, Padding = 6, HeaderHeight = 20, Margin = 12;
  // Lines longer than this are cut in the graphs (the lists show them whole).
  var LineBound = 72;
  // Blocks of one function beyond which its graph would take the browser too long to lay out.
  var GraphBound = 10000;
  var started = Date.now();

  var dataElement = document.getElementById('pair-data');
  if (!dataElement) return;
  var data = JSON.parse(dataElement.textContent);
  var sides = [readSide('a', data.sides[0]), readSide('b', data.sides[1])];

  // A block of the data: [start, pair, colour class, partner, lines, rows, successors].
  function readSide(prefix, blocks) {
    return {
      prefix: prefix,
      blocks: blocks.map(function (b) {
        return { start: b[0], pair: b[1], kind: b[2], partner: b[3], lines: b[4], rows: readRows(b[5], b[4].length), successors: b[6] };
      }),
    };
  }

  // The rows of a block: {line, differs}, line −1 for a gap.
  function readRows(code, lineCount) {
    var rows = [], k;
    if (!code) {
      for (k = 0; k < lineCount; k++) rows.push({ line: k, differs: false });
      return rows;
    }
    var next = 0;
    for (k = 0; k < code.length; k++) {
      var c = code.charAt(k);
      if (c === '_') rows.push({ line: -1, differs: true });
      else rows.push({ line: next++, differs: c === '!' });
    }
    return rows;
  }

  function escapeText(s) {
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function head(b) { return b.start + (b.pair >= 0 ? '  pair ' + b.pair : ''); }
  function id(side, i) { return side.prefix + i; }
  function cut(line) { return line.length <= LineBound ? line : line.slice(0, LineBound - 1) + '\u2026'; }
  function blockWidth(b) {
    var chars = head(b).length;
    b.rows.forEach(function (r) { if (r.line >= 0) chars = Math.max(chars, Math.min(b.lines[r.line].length, LineBound)); });
    return chars * CharWidth + 2 * Padding;
  }
  function blockHeight(b) { return HeaderHeight + b.rows.length * LineHeight + Padding; }
  function edgeColour(count, position) { return count === 2 ? (position === 0 ? 'green' : 'red') : 'blue'; }

  // What the layout is given: the boxes' sizes and the links.
  function graphOutline(side) {
    var outline = { widths: [], heights: [], edges: [] };
    side.blocks.forEach(function (b, i) {
      outline.widths.push(blockWidth(b));
      outline.heights.push(blockHeight(b));
      b.successors.forEach(function (to, p) { if (to >= 0) outline.edges.push([i, to, edgeColour(b.successors.length, p)]); });
    });
    return outline;
  }

  // The layout of one graph: node centres and edge points, y growing downwards. It uses
  // nothing but its arguments, so that a worker thread can run its source.
  function layOutGraph(dagre, outline) {
    var LargeGraph = 800;
    // Each node one layer below its lowest predecessor, in one pass over the graph in the
    // order of its links (the graph has no cycle at this point of the layout): quick, and
    // with no recursion, which a worker's small stack would not bear on a deep graph.
    function rankFromTop(graph) {
      var waiting = {}, rank = {}, ready = [];
      graph.nodes().forEach(function (v) {
        waiting[v] = graph.inEdges(v).length;
        rank[v] = 0;
        if (!waiting[v]) ready.push(v);
      });
      while (ready.length) {
        var v = ready.pop();
        graph.node(v).rank = rank[v];
        graph.outEdges(v).forEach(function (e) {
          rank[e.w] = Math.max(rank[e.w], rank[v] + graph.edge(e).minlen);
          if (--waiting[e.w] === 0) ready.push(e.w);
        });
      }
    }
    // The links that lead back to a block on the path from the entry (block 0, then any block
    // not reached yet), depth first, without recursion.
    function backLinks(count, edges) {
      var out = [], state = new Uint8Array(count), back = new Uint8Array(edges.length), v;
      for (v = 0; v < count; v++) out.push([]);
      edges.forEach(function (e, k) { out[e[0]].push(k); });
      for (var root = 0; root < count; root++) {
        if (state[root]) continue;
        state[root] = 1;
        var stack = [{ v: root, i: 0 }];
        while (stack.length) {
          var top = stack[stack.length - 1];
          if (top.i >= out[top.v].length) { state[top.v] = 2; stack.pop(); continue; }
          var k = out[top.v][top.i++], w = edges[k][1];
          if (state[w] === 1) back[k] = 1;
          else if (!state[w]) { state[w] = 1; stack.push({ v: w, i: 0 }); }
        }
      }
      return back;
    }
    // The order of each layer as the blocks are first reached from the top, depth first:
    // dagre's first order, without its recursion, and without the sweeps that would take
    // most of the time of a large graph.
    function orderByVisit(graph) {
      var layers = [], seen = {};
      function visit(v) {
        seen[v] = true;
        var r = graph.node(v).rank;
        (layers[r] = layers[r] || []).push(v);
      }
      var roots = graph.nodes().filter(function (v) { return !graph.children(v).length; });
      roots.sort(function (u, w) { return graph.node(u).rank - graph.node(w).rank; });
      roots.forEach(function (root) {
        if (seen[root]) return;
        visit(root);
        var stack = [{ v: root, next: graph.successors(root) || [], i: 0 }];
        while (stack.length) {
          var top = stack[stack.length - 1];
          if (top.i >= top.next.length) { stack.pop(); continue; }
          var w = top.next[top.i++];
          if (seen[w]) continue;
          visit(w);
          stack.push({ v: w, next: graph.successors(w) || [], i: 0 });
        }
      });
      layers.forEach(function (layer) { layer.forEach(function (v, k) { graph.node(v).order = k; }); });
    }
    var g = new dagre.graphlib.Graph({ multigraph: true });
    // A large graph is ranked by a quick tight tree and keeps the first order of its layers:
    // the full search of dagre's defaults would take half a minute on a function of thousands of
    // blocks, whose paths run through a thousand layers.
    var large = outline.widths.length > LargeGraph;
    g.setGraph({ nodesep: 24, ranksep: 40, edgesep: 10, marginx: 0, marginy: 0,
                 ranker: large ? rankFromTop : 'network-simplex' });
    var options = large ? { customOrder: orderByVisit } : {};
    if (large) g.graph().acyclicer = 'greedy';
    g.setDefaultEdgeLabel(function () { return {}; });
    var i;
    for (i = 0; i < outline.widths.length; i++) g.setNode(String(i), { width: outline.widths[i], height: outline.heights[i] });
    // A large graph's links back to a block above (found from the entry, depth first) are
    // turned round before the layout, so that dagre's own search for cycles, which recurses,
    // finds none.
    var back = large ? backLinks(outline.widths.length, outline.edges) : [];
    outline.edges.forEach(function (e, k) {
      if (back[k]) g.setEdge(String(e[1]), String(e[0]), {}, String(k));
      else g.setEdge(String(e[0]), String(e[1]), {}, String(k));
    });
    dagre.layout(g, options);
    var out = { width: g.graph().width || 0, height: g.graph().height || 0, centres: [], edges: [] };
    for (i = 0; i < outline.widths.length; i++) {
      var n = g.node(String(i));
      out.centres.push(n.x, n.y);
    }
    outline.edges.forEach(function (e, k) {
      var label = back[k] ? g.edge({ v: String(e[1]), w: String(e[0]), name: String(k) })
                          : g.edge({ v: String(e[0]), w: String(e[1]), name: String(k) });
      var points = [], line = (label && label.points || []).slice();
      if (back[k]) line.reverse();
      line.forEach(function (p) { points.push(p.x, p.y); });
      out.edges.push(points);
    });
    return out;
  }

  // Lays out the graphs on worker threads where a worker can be started, else here; calls
  // done(layouts) with a layout or an error text per side.
  function layOutAll(outlines, done) {
    var results = new Array(outlines.length), left = outlines.length;
    function finish(k, result) {
      results[k] = result;
      if (--left === 0) done(results);
    }
    function here(k) {
      setTimeout(function () {
        try { finish(k, { layout: layOutGraph(qmLayoutLibrary(), outlines[k]), where: 'page' }); }
        catch (e) { finish(k, { error: String(e && e.message || e) }); }
      }, 0);
    }
    var source = null, SmallGraph = 150;
    try {
      source = URL.createObjectURL(new Blob([qmLayoutLibrary.toString(), '\n', layOutGraph.toString(),
        '\nonmessage = function (e) { var r; try { r = { layout: layOutGraph(qmLayoutLibrary(), e.data) }; }' +
        ' catch (x) { r = { error: String(x && x.message || x) }; } postMessage(r); };\n'], { type: 'text/javascript' }));
    } catch (e) { source = null; }
    // Small graphs are laid out here: starting a worker would take longer than their layout.
    var small = outlines.every(function (outline) { return outline.widths.length <= SmallGraph; });
    outlines.forEach(function (outline, k) {
      var worker = null;
      try { if (source && !small) worker = new Worker(source); } catch (e) { worker = null; }
      if (!worker) { here(k); return; }
      var answered = false;
      // A worker's stack is smaller than the page's: a graph too deep for it is laid out here.
      worker.onmessage = function (e) {
        answered = true;
        worker.terminate();
        if (e.data && e.data.error && /stack/i.test(e.data.error)) here(k);
        else { e.data.where = 'worker'; finish(k, e.data); }
      };
      worker.onerror = function (e) {
        e.preventDefault();
        worker.terminate();
        if (!answered) { answered = true; here(k); }
      };
      worker.postMessage(outline);
    });
  }

  function blockAttributes(side, other, i, element) {
    var b = side.blocks[i];
    var out = ' id="' + id(side, i) + '" class="' + element + ' k' + b.kind + '"';
    if (b.partner >= 0) out += ' data-partner="' + id(other, b.partner) + '"';
    if (b.pair >= 0) out += ' data-pair="' + b.pair + '"';
    return out + ' tabindex="0"';
  }

  function num(v) { return (Math.round(v * 10) / 10).toString(); }

  // An edge through its points, rounded at each bend.
  function edgePath(points) {
    var n = points.length / 2;
    function x(k) { return num(points[2 * k] + Margin); }
    function y(k) { return num(points[2 * k + 1] + Margin); }
    var d = 'M' + x(0) + ',' + y(0);
    if (n === 2) return d + ' L' + x(1) + ',' + y(1);
    for (var k = 1; k < n - 1; k++) {
      var ex = k === n - 2 ? points[2 * (k + 1)] : (points[2 * k] + points[2 * (k + 1)]) / 2;
      var ey = k === n - 2 ? points[2 * (k + 1) + 1] : (points[2 * k + 1] + points[2 * (k + 1) + 1]) / 2;
      d += ' Q' + x(k) + ',' + y(k) + ' ' + num(ex + Margin) + ',' + num(ey + Margin);
    }
    return d;
  }

  function svgGraph(side, other, outline, layout) {
    var width = layout.width + 2 * Margin, height = layout.height + 2 * Margin;
    var p = side.prefix, out = [];
    out.push('<svg xmlns="http://www.w3.org/2000/svg" class="graph" viewBox="0 0 ' + num(width) + ' ' + num(height) +
             '" width="' + num(width) + '" height="' + num(height) + '" data-width="' + num(width) + '" data-height="' +
             num(height) + '"><defs>');
    ['green', 'red', 'blue'].forEach(function (colour) {
      out.push('<marker id="' + p + '-arrow-' + colour + '" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" ' +
               'markerHeight="7" orient="auto"><path d="M0,0 L10,5 L0,10 z" class="arrow ' + colour + '"/></marker>');
    });
    out.push('</defs><g class="edges">');
    outline.edges.forEach(function (e, k) {
      var points = layout.edges[k];
      if (!points || points.length < 4) return;
      out.push('<path class="edge ' + e[2] + '" d="' + edgePath(points) + '" marker-end="url(#' + p + '-arrow-' + e[2] + ')"/>');
    });
    out.push('</g><g class="nodes">');
    side.blocks.forEach(function (b, i) {
      var w = outline.widths[i], h = outline.heights[i];
      var x = layout.centres[2 * i] - w / 2 + Margin, y = layout.centres[2 * i + 1] - h / 2 + Margin;
      out.push('<g' + blockAttributes(side, other, i, 'node') + ' transform="translate(' + num(x) + ',' + num(y) + ')">' +
               '<rect class="box" width="' + num(w) + '" height="' + num(h) + '"/><text class="head" x="' + Padding +
               '" y="14">' + escapeText(head(b)) + '</text>');
      b.rows.forEach(function (r, k) {
        var top = HeaderHeight + k * LineHeight;
        if (r.line < 0 || r.differs)
          out.push('<rect class="' + (r.line < 0 ? 'gap' : 'mark') + '" x="1" y="' + top + '" width="' + num(w - 2) +
                   '" height="' + LineHeight + '"/>');
        if (r.line >= 0)
          out.push('<text x="' + Padding + '" y="' + num(top + 11.5) + '"' + (r.differs ? ' class="differs"' : '') + '>' +
                   escapeText(cut(b.lines[r.line])) + '</text>');
      });
      out.push('</g>');
    });
    out.push('</g></svg>');
    return out.join('');
  }

  function blockText(b) {
    return '<pre>' + b.rows.map(function (r) {
      if (r.line < 0) return '<span class="gap"> </span>\n';
      var text = escapeText(b.lines[r.line]);
      return r.differs ? '<span class="differs">' + text + '</span>\n' : text + '\n';
    }).join('') + '</pre>';
  }

  function blockCell(side, other, i) {
    return '<div' + blockAttributes(side, other, i, 'block') + '><div class="head">' + escapeText(head(side.blocks[i])) +
           '</div>' + blockText(side.blocks[i]) + '</div>';
  }

  // Both functions as one table of aligned blocks: each block of the first beside its
  // partner, then the blocks of the second that no block of the first names.
  function blockList(a, b) {
    var out = ['<table class="blocklist"><thead><tr><th>first version</th><th>second version</th></tr></thead><tbody>'];
    var shown = new Uint8Array(b.blocks.length);
    a.blocks.forEach(function (block, i) {
      var j = block.partner, right = '';
      if (j >= 0 && !shown[j]) { right = blockCell(b, a, j); shown[j] = 1; }
      out.push('<tr><td>' + blockCell(a, b, i) + '</td><td>' + right + '</td></tr>');
    });
    b.blocks.forEach(function (block, j) { if (!shown[j]) out.push('<tr><td></td><td>' + blockCell(b, a, j) + '</td></tr>'); });
    out.push('</tbody></table>');
    return out.join('');
  }

  function showList(why) {
    var main = document.getElementById('sides');
    var lists = Array.prototype.slice.call(main.querySelectorAll('.unpaired'));
    main.className = 'listed';
    main.innerHTML = '<p class="note">' + escapeText(why) + ' The blocks are listed instead, each beside its partner.</p>' +
                     blockList(sides[0], sides[1]) + '<div class="unpaired-lists"></div>';
    var holder = main.querySelector('.unpaired-lists');
    lists.forEach(function (l) { holder.appendChild(l); });
    ready('list');
  }

  function showGraphs(outlines, layouts) {
    sides.forEach(function (side, k) {
      document.getElementById('pane-' + side.prefix).innerHTML = svgGraph(side, sides[1 - k], outlines[k], layouts[k]);
    });
    Array.prototype.forEach.call(document.querySelectorAll('.pane'), setUpPane);
    ready('graphs');
  }

  function ready(how) {
    setUpBlocks();
    document.body.setAttribute('data-laid-out-ms', String(Date.now() - started));
    document.body.setAttribute('data-ready', how);
  }

  // --- the marking of partners ------------------------------------------------------------

  function partnerOf(el) {
    var ref = el.getAttribute('data-partner');
    return ref ? document.getElementById(ref) : null;
  }

  function clear(name) {
    Array.prototype.forEach.call(document.querySelectorAll('.' + name), function (el) { el.classList.remove(name); });
  }

  // Scrolls the pane holding `el` (or the page, for the lists) so that `el` is in its middle.
  function reveal(el) {
    var pane = el.closest('.pane');
    if (!pane) { el.scrollIntoView({ block: 'center', inline: 'nearest' }); return; }
    var r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
    pane.scrollLeft += (r.left + r.width / 2) - (p.left + p.width / 2);
    pane.scrollTop += (r.top + r.height / 2) - (p.top + p.height / 2);
  }

  function select(el) {
    clear('selected');
    clear('partner');
    el.classList.add('selected');
    var partner = partnerOf(el);
    if (partner) { partner.classList.add('partner'); reveal(partner); }
  }

  var dragged = false, hoverTimer = 0;

  function setUpBlocks() {
    Array.prototype.forEach.call(document.querySelectorAll('.node, .block'), function (el) {
      el.addEventListener('click', function () { if (!dragged) select(el); });
      el.addEventListener('keydown', function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); select(el); } });
      el.addEventListener('mouseenter', function () {
        var partner = partnerOf(el);
        if (!partner) return;
        partner.classList.add('hover-partner');
        clearTimeout(hoverTimer);
        hoverTimer = setTimeout(function () { reveal(partner); }, HoverDelay);
      });
      el.addEventListener('mouseleave', function () {
        clearTimeout(hoverTimer);
        clear('hover-partner');
      });
    });
  }

  // The lists of unpaired and changed blocks: a name picked selects its block.
  Array.prototype.forEach.call(document.querySelectorAll('.unpaired a[data-block]'), function (a) {
    a.addEventListener('click', function (e) {
      var el = document.getElementById(a.getAttribute('data-block'));
      if (!el) return;
      e.preventDefault();
      var entry = a.closest('.changes li');
      if (entry) markChange(changes.indexOf(entry));
      select(el);
      reveal(el);
    });
  });

  // --- the keys: n (or j) the next change, p (or k) the previous one -----------------------

  var changes = Array.prototype.slice.call(document.querySelectorAll('.changes li'));
  var current = -1;

  function markChange(k) {
    if (current >= 0 && changes[current]) changes[current].classList.remove('current');
    current = k;
    if (k >= 0 && changes[k]) {
      changes[k].classList.add('current');
      var list = changes[k].closest('.changes');
      var r = changes[k].getBoundingClientRect(), l = list.getBoundingClientRect();
      if (r.top < l.top || r.bottom > l.bottom) list.scrollTop += r.top - l.top - l.height / 2;
    }
  }

  function stepTo(k) {
    if (!changes.length) return;
    k = Math.max(0, Math.min(changes.length - 1, k));
    var a = changes[k].querySelector('a[data-block]');
    var el = a && document.getElementById(a.getAttribute('data-block'));
    if (!el) return;
    markChange(k);
    select(el);
    reveal(el);
    el.focus({ preventScroll: true });
  }

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    if (e.key === 'n' || e.key === 'j') { e.preventDefault(); stepTo(current + 1); }
    else if (e.key === 'p' || e.key === 'k') { e.preventDefault(); stepTo(current < 0 ? 0 : current - 1); }
  });

  // --- pan and zoom of each graph ---------------------------------------------------------

  function setUpPane(pane) {
    var svg = pane.querySelector('svg.graph');
    if (!svg) return;
    var width = parseFloat(svg.getAttribute('data-width')), height = parseFloat(svg.getAttribute('data-height'));
    var scale = 1;
    var tools = document.createElement('span');
    tools.className = 'tools';
    var label = document.createElement('span');
    label.className = 'scale';
    function button(text, title, action) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.title = title;
      b.addEventListener('click', action);
      tools.appendChild(b);
    }
    function setScale(s, cx, cy) {
      s = Math.max(0.02, Math.min(4, s));
      // Keep the graph point under (cx, cy) of the pane where it is.
      var px = cx === undefined ? pane.clientWidth / 2 : cx, py = cy === undefined ? pane.clientHeight / 2 : cy;
      var gx = (pane.scrollLeft + px) / scale, gy = (pane.scrollTop + py) / scale;
      scale = s;
      svg.setAttribute('width', (width * s).toFixed(1));
      svg.setAttribute('height', (height * s).toFixed(1));
      pane.scrollLeft = gx * s - px;
      pane.scrollTop = gy * s - py;
      label.textContent = Math.round(s * 100) + '%';
    }
    function fit() { setScale(Math.min(pane.clientWidth / width, pane.clientHeight / height, 1)); }
    button('\u2212', 'zoom out', function () { setScale(scale / 1.25); });
    button('+', 'zoom in', function () { setScale(scale * 1.25); });
    button('fit', 'the whole graph in view', fit);
    button('1:1', 'actual size', function () { setScale(1); });
    tools.appendChild(label);
    var heading = pane.closest('.side').querySelector('h2');
    if (heading) heading.appendChild(tools);

    pane.addEventListener('wheel', function (e) {
      if (!e.ctrlKey) return;
      e.preventDefault();
      var p = pane.getBoundingClientRect();
      setScale(scale * (e.deltaY < 0 ? 1.15 : 1 / 1.15), e.clientX - p.left, e.clientY - p.top);
    }, { passive: false });

    var start = null;
    pane.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      start = { x: e.clientX, y: e.clientY, left: pane.scrollLeft, top: pane.scrollTop };
      dragged = false;
    });
    window.addEventListener('mousemove', function (e) {
      if (!start) return;
      var dx = e.clientX - start.x, dy = e.clientY - start.y;
      if (!dragged && Math.abs(dx) + Math.abs(dy) < 5) return;
      dragged = true;
      pane.classList.add('dragging');
      pane.scrollLeft = start.left - dx;
      pane.scrollTop = start.top - dy;
      e.preventDefault();
    });
    window.addEventListener('mouseup', function () {
      if (!start) return;
      start = null;
      pane.classList.remove('dragging');
      setTimeout(function () { dragged = false; }, 0);
    });

    // Start with the graph's width in view, but never below a size at which the instructions
    // can still be read (the fit button shows all of a large graph), and the entry block at
    // the top, in the middle.
    var s = Math.min(1, pane.clientWidth / width);
    setScale(Math.max(s, 0.75), 0, 0);
    var entry = svg.querySelector('.node');
    if (entry) {
      var r = entry.getBoundingClientRect(), p = pane.getBoundingClientRect();
      pane.scrollLeft += (r.left + r.width / 2) - (p.left + p.width / 2);
      pane.scrollTop += r.top - p.top - 8;
    }
  }

  // --- the start ----------------------------------------------------------------------------

  var largest = Math.max(sides[0].blocks.length, sides[1].blocks.length);
  if (typeof qmLayoutLibrary !== 'function') {
    showList('The graph layout library (assets/layout.js) could not be loaded.');
  } else if (largest > GraphBound) {
    showList('A graph of ' + largest + ' blocks is more than the page lays out (' + GraphBound + ').');
  } else {
    var outlines = sides.map(graphOutline);
    layOutAll(outlines, function (results) {
      document.body.setAttribute('data-layout-ms', String(Date.now() - started));
      document.body.setAttribute('data-layout-where', results.map(function (r) { return r && r.where; }).join(' '));
      var failed = results.filter(function (r) { return !r || r.error; })[0];
      if (failed) showList('The graphs could not be laid out (' + (failed && failed.error || 'no answer') + ').');
      else showGraphs(outlines, results.map(function (r) { return r.layout; }));
    });
  }
})();
