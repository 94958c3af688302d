// The pair page of the report: a block clicked (or hovered) marks its partner in the other
// graph and brings it into view; each graph pans by dragging and zooms with the buttons or
// Ctrl and the mouse wheel. The page reads the same without this script.
(function () {
  'use strict';
  document.documentElement.classList.add('js');
  var HoverDelay = 350;

  function partnerOf(el) {
    var id = el.getAttribute('data-partner');
    return id ? document.getElementById(id) : null;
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

  var blocks = document.querySelectorAll('.node, .block');
  var dragged = false, hoverTimer = 0;
  Array.prototype.forEach.call(blocks, function (el) {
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

  // The lists of unpaired blocks: a name picked selects its block.
  Array.prototype.forEach.call(document.querySelectorAll('.unpaired a[data-block]'), function (a) {
    a.addEventListener('click', function (e) {
      var el = document.getElementById(a.getAttribute('data-block'));
      if (!el) return;
      e.preventDefault();
      select(el);
      reveal(el);
    });
  });

  // Pan and zoom of each graph.
  Array.prototype.forEach.call(document.querySelectorAll('.pane'), function (pane) {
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
      s = Math.max(0.05, Math.min(4, s));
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
  });
})();
